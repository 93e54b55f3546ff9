/*
 * Renders a private nginx configuration from the shared template, runs nginx on it as a child
 * process and reads the results back from its log files. start() writes the configuration into the
 * temporary prefix, launches nginx and waits until that very process answers on the port; stop()
 * ends it, waking it first when it is frozen. Nothing is cached: the pid file, the logs and the
 * configuration are read from disk at each query. The paused flag ties pause(), resume(),
 * stallFor() and stop() together, as a frozen process can't act on a request to end.
 */
#include "support/nginxserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <csignal>

namespace {

const char NginxBinary[] = "/usr/sbin/nginx";
// The start timeout bounds the wait for a first connection. The stop timeout applies twice in
// stop(), once after SIGTERM and once after the kill, so stopping can take up to 10 s.
const int StartTimeoutMs = 15000;
const int StopTimeoutMs = 5000;

// A file that can't be opened reads as empty. The callers rely on this: a pid file or log that
// nginx has not written yet simply counts as having no content.
QByteArray readAll(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

using Values = QHash<QString, QString>;

// One section ("main" or "server") of the tree's nginx template, as scripts/lib.sh renders it:
// "@name@" is the value given; a line ending in "#? a !b" stays when a is given (not empty, not
// "off") and b is not; "##" lines are the template's own notes; "##== server" starts the server
// block. Returns an empty string, with the reason in *error, when a value is missing.
QString renderTemplate(const QString &section, const Values &values, QString *error)
{
    const QString text = QString::fromUtf8(readAll(QStringLiteral(PELLWICK_NGINX_TEMPLATE)));
    if (text.isEmpty()) {
        *error = QStringLiteral("cannot read ") + QStringLiteral(PELLWICK_NGINX_TEMPLATE);
        return QString();
    }
    // Decides guards only. A value of "off" or an empty one fails a guard, but a placeholder still
    // accepts it and inserts it as it stands.
    const auto given = [&values](const QString &name) {
        const QString value = values.value(name);
        return !value.isEmpty() && value != QLatin1String("off");
    };
    static const QRegularExpression placeholder(QStringLiteral("@([a-z_0-9]+)@"));
    QString part = QStringLiteral("main");
    QString out;
    for (QString line : text.split(QLatin1Char('\n'))) {
        // The section header also starts with "##", so it must be recognised before the test below
        // drops such lines as notes. "##== server" leaves part as "server"; lines before the first
        // header belong to "main".
        if (line.startsWith(QLatin1String("##== "))) {
            part = line.mid(5).trimmed();
            continue;
        }
        if (line.trimmed().startsWith(QLatin1String("##")) || part != section)
            continue;
        // Guards are settled before placeholders, so a dropped line may name a value that nobody
        // supplied. For "#? a !b" with both a and b given, the first guard holds, but given(b)
        // equals negated, so keep becomes false and the line goes.
        const int mark = line.indexOf(QLatin1String("#?"));
        if (mark >= 0) {
            bool keep = true;
            for (QString guard : line.mid(mark + 2).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const bool negated = guard.startsWith(QLatin1Char('!'));
                if (negated)
                    guard.remove(0, 1);
                keep = keep && given(guard) != negated;
            }
            if (!keep)
                continue;
            // A kept line loses its guard and the blanks in front of it, so none of the marker
            // reaches the configuration.
            line.truncate(mark);
            while (line.endsWith(QLatin1Char(' ')) || line.endsWith(QLatin1Char('\t')))
                line.chop(1);
        }
        QString rendered;
        int from = 0;
        // Copies the text between matches and puts each value in its place. In "listen @port@;"
        // the match spans 7 to 13: "listen " and "18080" are appended, from becomes 13, and the
        // ";" follows after the loop. Inserted values are not scanned again, so an "@" in a path
        // does no harm.
        for (auto it = placeholder.globalMatch(line); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            if (!values.contains(m.captured(1))) {
                *error = QStringLiteral("nginx.conf.in: no value for ") + m.captured(0);
                return QString();
            }
            rendered += line.mid(from, m.capturedStart() - from) + values.value(m.captured(1));
            from = m.capturedEnd();
        }
        out += rendered + line.mid(from) + QLatin1Char('\n');
    }
    return out;
}

const QString on = QStringLiteral("on");
const QString off = QStringLiteral("off");

} // namespace

NginxServer::NginxServer(const Options &options)
    : options(options)
{
    // With standard error merged into standard output, one readAll() in start() collects
    // everything nginx printed when it fails to come up.
    server.setProcessChannelMode(QProcess::MergedChannels);
}

// Runs before the members are destroyed, so nginx has been told to end before its temporary folder
// is removed.
NginxServer::~NginxServer()
{
    stop();
}

QString NginxServer::path(const QString &name) const
{
    return prefixDir.filePath(name);
}

QString NginxServer::baseUrl() const
{
    const QString scheme = options.certificate.isEmpty() ? QStringLiteral("http") : QStringLiteral("https");
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(options.port);
}

// Shows the file as last written, so it is empty before the first start() and still readable after
// stop().
QString NginxServer::configuration() const
{
    return QString::fromUtf8(readAll(path(QStringLiteral("nginx.conf"))));
}

QString NginxServer::errorLog() const
{
    return QString::fromUtf8(readAll(path(QStringLiteral("logs/error.log"))));
}

bool NginxServer::writeConfiguration(QString *error)
{
    // The path is made absolute because nginx would resolve a relative one against its own prefix,
    // not against the test's working folder.
    const QString root = QFileInfo(options.root).absoluteFilePath();
    if (options.root.isEmpty() || !QFileInfo(root).isDir()) {
        *error = QStringLiteral("published folder missing: ") + options.root;
        return false;
    }
    // nginx doesn't create the folder of its log files, and it opens logs/error.log first of all,
    // so both folders must exist before the launch.
    QDir().mkpath(path(QStringLiteral("logs")));
    QDir().mkpath(path(QStringLiteral("tmp")));

    // Stays empty without a user name, which makes every "user_file" guard in the template fail.
    QString userFile;
    if (!options.userName.isEmpty()) {
        // nginx reads "{PLAIN}" passwords as they stand: no hashing tool is needed.
        QFile users(path(QStringLiteral("htpasswd")));
        if (!users.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            *error = QStringLiteral("cannot write ") + users.fileName();
            return false;
        }
        users.write((options.userName + QStringLiteral(":{PLAIN}") + options.password + QLatin1Char('\n')).toUtf8());
        userFile = users.fileName();
    }
    // The server block comes first because its text is itself a value of the main section. This
    // local hides the process member of the same name. A rate limit of 0 is passed as an empty
    // string, so it counts as not given in guards while the placeholder still has an entry.
    const QString server = renderTemplate(QStringLiteral("server"),
                                          {{QStringLiteral("port"), QString::number(options.port)},
                                           {QStringLiteral("root"), root},
                                           {QStringLiteral("certificate"), options.certificate},
                                           {QStringLiteral("certificate_key"), options.certificateKey},
                                           {QStringLiteral("http2"), options.http2 ? on : off},
                                           {QStringLiteral("gzip"), options.gzip ? on : off},
                                           {QStringLiteral("gzip_static"), on},
                                           {QStringLiteral("rate"), options.rateLimit > 0 ? QString::number(options.rateLimit) : QString()},
                                           {QStringLiteral("user_file"), userFile}},
                                          error);
    if (server.isEmpty())
        return false;
    // One process runs as whoever started it (master_process off on the command line): no
    // worker drops to "nobody", who could not read the tests' private temporary folders.
    const QString conf = renderTemplate(QStringLiteral("main"),
                                        {{QStringLiteral("prefix"), prefixDir.path()},
                                         {QStringLiteral("access_log"), QStringLiteral("fields")},
                                         {QStringLiteral("servers"), server.left(server.size() - 1)}},
                                        error);
    if (conf.isEmpty())
        return false;

    QFile file(path(QStringLiteral("nginx.conf")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(conf.toUtf8()) < 0) {
        *error = QStringLiteral("cannot write ") + file.fileName();
        return false;
    }
    return true;
}

bool NginxServer::start(QString *error)
{
    // Lets the code below, and the helpers it calls, write a reason without testing the pointer
    // each time.
    QString ignored;
    if (!error)
        error = &ignored;
    if (isRunning()) {
        *error = QStringLiteral("already running");
        return false;
    }
    if (!prefixDir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    if (!writeConfiguration(error))
        return false;
    // A run that was killed can leave its pid file in the prefix. Removing it makes sure that the
    // file waitUntilServing() finds was written by the new process.
    QFile::remove(path(QStringLiteral("nginx.pid")));

    // -e: nginx opens its built-in error log before it reads the configuration.
    // master_process off: one process to freeze, and to kill without leaving workers behind.
    server.start(QLatin1String(NginxBinary),
                 {QStringLiteral("-p"), prefixDir.path() + QLatin1Char('/'), QStringLiteral("-e"),
                  path(QStringLiteral("logs/error.log")), QStringLiteral("-c"), path(QStringLiteral("nginx.conf")),
                  QStringLiteral("-g"), QStringLiteral("daemon off; master_process off;")});
    if (!server.waitForStarted()) {
        *error = QStringLiteral("cannot run ") + QLatin1String(NginxBinary) + QStringLiteral(": ") + server.errorString();
        return false;
    }
    // The process output is taken before stop(), the error log after it, so the log also holds
    // what nginx wrote while shutting down.
    if (!waitUntilServing(StartTimeoutMs, error)) {
        const QString output = QString::fromLocal8Bit(server.readAll());
        stop();
        *error += QStringLiteral("\n") + output + errorLog();
        return false;
    }
    return true;
}

// nginx writes its pid file only after it has bound its sockets, so a pid file naming our
// process rules out an answer from some other server that holds the port.
bool NginxServer::waitUntilServing(int timeoutMs, QString *error)
{
    // The comparison works because nginx neither daemonizes nor forks a master and workers here:
    // the number it writes is the id of the child that QProcess started.
    const QByteArray ownPid = QByteArray::number(server.processId());
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (server.state() != QProcess::Running) {
            *error = QStringLiteral("nginx ended at start-up");
            return false;
        }
        if (readAll(path(QStringLiteral("nginx.pid"))).trimmed() == ownPid) {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), options.port);
            if (probe.waitForConnected(500))
                return true;
        }
        QThread::msleep(20);
    }
    *error = QStringLiteral("nginx did not accept connections on port %1").arg(options.port);
    return false;
}

void NginxServer::stop()
{
    if (server.state() == QProcess::NotRunning)
        return;
    // A stopped process would hold the signal until it runs again.
    resume();
    ::kill(pid_t(server.processId()), SIGTERM);
    // SIGTERM asks nginx for a fast shutdown. If it has not ended within 5 s it is killed
    // outright, and the second wait collects the process.
    if (!server.waitForFinished(StopTimeoutMs)) {
        server.kill();
        server.waitForFinished(StopTimeoutMs);
    }
    paused = false;
}

bool NginxServer::isRunning() const
{
    return server.state() == QProcess::Running;
}

// Parses the whole access log anew on each call. The tab-separated fields are status, method,
// target, body bytes, user, protocol and connection.
QList<NginxServer::Request> NginxServer::requests() const
{
    QList<Request> list;
    const QList<QByteArray> lines = readAll(path(QStringLiteral("logs/access.log"))).split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split('\t');
        // Also skips the empty piece after the final newline. The protocol and connection fields
        // may be absent and then read as an empty string and 0.
        if (fields.size() < 5)
            continue;
        Request r;
        r.status = fields.at(0).toInt();
        r.method = QString::fromLatin1(fields.at(1));
        r.rawTarget = QString::fromLatin1(fields.at(2));
        QByteArray target = fields.at(2);
        // The query is cut before decoding, so an encoded question mark stays part of the name:
        // "/zeph2/a%3Fb.pak?x=1" becomes "/zeph2/a?b.pak".
        const int query = target.indexOf('?');
        if (query >= 0)
            target.truncate(query);
        r.path = QUrl::fromPercentEncoding(target);
        r.bodyBytes = fields.at(3).toLongLong();
        // nginx logs "-" for an empty variable, here a request without a user.
        r.userName = fields.at(4) == "-" ? QString() : QString::fromUtf8(fields.at(4));
        r.protocol = QString::fromLatin1(fields.value(5));
        r.connection = fields.value(6).toLongLong();
        list << r;
    }
    return list;
}

// Counts requests whatever their status, so refused, partial and cut-off answers are included.
int NginxServer::getCount(const QString &path) const
{
    int n = 0;
    for (const Request &r : requests())
        n += r.method == QLatin1String("GET") && r.path == path;
    return n;
}

bool NginxServer::pause()
{
    // The running check must come first: processId() is 0 without a process, and kill() with 0
    // would freeze the whole process group of the test.
    if (!isRunning() || ::kill(pid_t(server.processId()), SIGSTOP) != 0)
        return false;
    paused = true;
    return true;
}

bool NginxServer::resume()
{
    // Resuming a server that isn't paused succeeds without a signal, so stop() can call this
    // unconditionally, and a stall timer that fires after an early resume does nothing.
    if (!paused)
        return true;
    paused = false;
    return ::kill(pid_t(server.processId()), SIGCONT) == 0;
}

bool NginxServer::stallFor(int ms)
{
    if (!pause())
        return false;
    // The process object is the context: no resume is left pending once the server is gone.
    QTimer::singleShot(ms, &server, [this] { resume(); });
    return true;
}
