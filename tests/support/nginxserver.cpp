#include "support/nginxserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <csignal>

namespace {

const char NginxBinary[] = "/usr/sbin/nginx";
const int StartTimeoutMs = 15000;
const int StopTimeoutMs = 5000;

QByteArray readAll(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// nginx takes a double-quoted string literally apart from backslash escapes.
QString quoted(const QString &value)
{
    QString v = value;
    v.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    v.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + v + QLatin1Char('"');
}

// Fields that nginx writes as they are; the request target stays percent-encoded (ASCII) and is
// decoded here, so names with spaces or non-ASCII letters keep their fields apart.
const char LogFormat[] = "$status\\t$request_method\\t$request_uri\\t$body_bytes_sent\\t$remote_user\\t$server_protocol\\t$connection";

} // namespace

NginxServer::NginxServer(const Options &options)
    : options(options)
{
    server.setProcessChannelMode(QProcess::MergedChannels);
}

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

QString NginxServer::configuration() const
{
    return QString::fromUtf8(readAll(path(QStringLiteral("nginx.conf"))));
}

QString NginxServer::errorLog() const
{
    return QString::fromUtf8(readAll(path(QStringLiteral("error.log"))));
}

bool NginxServer::writeConfiguration(QString *error)
{
    const QString root = QFileInfo(options.root).absoluteFilePath();
    if (options.root.isEmpty() || !QFileInfo(root).isDir()) {
        *error = QStringLiteral("published folder missing: ") + options.root;
        return false;
    }
    for (const char *temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        QDir().mkpath(path(QStringLiteral("temp/") + QLatin1String(temp)));

    QString auth;
    if (!options.userName.isEmpty()) {
        // nginx reads "{PLAIN}" passwords as they stand: no hashing tool is needed.
        QFile users(path(QStringLiteral("htpasswd")));
        if (!users.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            *error = QStringLiteral("cannot write ") + users.fileName();
            return false;
        }
        users.write((options.userName + QStringLiteral(":{PLAIN}") + options.password + QLatin1Char('\n')).toUtf8());
        auth = QStringLiteral("            auth_basic \"Pellwick update\";\n"
                              "            auth_basic_user_file %1;\n")
                   .arg(quoted(users.fileName()));
    }
    const QString rate = options.rateLimit > 0
        ? QStringLiteral("            limit_rate %1;\n").arg(options.rateLimit)
        : QString();

    const QString tls = options.certificate.isEmpty()
        ? QString()
        : QStringLiteral("        ssl_certificate %1;\n        ssl_certificate_key %2;\n")
              .arg(quoted(options.certificate), quoted(options.certificateKey));

    // One process runs as whoever started it: no worker drops to "nobody", who could not read
    // the tests' private temporary folders.
    QString conf = QStringLiteral(
                "pid %1;\n"
                "lock_file %2;\n"
                "error_log %3 info;\n"
                "events { worker_connections 256; }\n"
                "http {\n"
                "    default_type application/octet-stream;\n"
                "    log_format e2e \"%4\";\n"
                "    access_log %5 e2e;\n"
                "    client_body_temp_path %6;\n"
                "    proxy_temp_path %7;\n"
                "    fastcgi_temp_path %8;\n"
                "    uwsgi_temp_path %9;\n")
                .arg(quoted(path(QStringLiteral("nginx.pid"))), quoted(path(QStringLiteral("nginx.lock"))),
                     quoted(path(QStringLiteral("error.log"))), QLatin1String(LogFormat),
                     quoted(path(QStringLiteral("access.log"))), quoted(path(QStringLiteral("temp/client_body"))),
                     quoted(path(QStringLiteral("temp/proxy"))), quoted(path(QStringLiteral("temp/fastcgi"))),
                     quoted(path(QStringLiteral("temp/uwsgi"))));
    conf += QStringLiteral(
                "    scgi_temp_path %1;\n"
                "    server {\n"
                "        listen 127.0.0.1:%2%6;\n"
                "        server_name _;\n"
                "%7"
                "        location / { return 404; }\n"
                "        location /zeph2/ {\n"
                "            alias %3;\n"
                "            gzip_static on;\n"
                "%8"
                "%4%5"
                "        }\n"
                "    }\n"
                "}\n")
                .arg(quoted(path(QStringLiteral("temp/scgi"))))
                .arg(options.port)
                .arg(quoted(root + QLatin1Char('/')), auth, rate,
                     tls.isEmpty() ? QString() : options.http2 ? QStringLiteral(" ssl http2") : QStringLiteral(" ssl"), tls,
                     options.gzip ? QStringLiteral("            gzip on;\n            gzip_types *;\n            gzip_min_length 1;\n")
                                  : QString());

    QFile file(path(QStringLiteral("nginx.conf")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(conf.toUtf8()) < 0) {
        *error = QStringLiteral("cannot write ") + file.fileName();
        return false;
    }
    return true;
}

bool NginxServer::start(QString *error)
{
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
    QFile::remove(path(QStringLiteral("nginx.pid")));

    // -e: nginx opens its built-in error log before it reads the configuration.
    // master_process off: one process to freeze, and to kill without leaving workers behind.
    server.start(QLatin1String(NginxBinary),
                 {QStringLiteral("-p"), prefixDir.path() + QLatin1Char('/'), QStringLiteral("-e"),
                  path(QStringLiteral("error.log")), QStringLiteral("-c"), path(QStringLiteral("nginx.conf")),
                  QStringLiteral("-g"), QStringLiteral("daemon off; master_process off;")});
    if (!server.waitForStarted()) {
        *error = QStringLiteral("cannot run ") + QLatin1String(NginxBinary) + QStringLiteral(": ") + server.errorString();
        return false;
    }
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

QList<NginxServer::Request> NginxServer::requests() const
{
    QList<Request> list;
    const QList<QByteArray> lines = readAll(path(QStringLiteral("access.log"))).split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() < 5)
            continue;
        Request r;
        r.status = fields.at(0).toInt();
        r.method = QString::fromLatin1(fields.at(1));
        r.rawTarget = QString::fromLatin1(fields.at(2));
        QByteArray target = fields.at(2);
        const int query = target.indexOf('?');
        if (query >= 0)
            target.truncate(query);
        r.path = QUrl::fromPercentEncoding(target);
        r.bodyBytes = fields.at(3).toLongLong();
        r.userName = fields.at(4) == "-" ? QString() : QString::fromUtf8(fields.at(4));
        r.protocol = QString::fromLatin1(fields.value(5));
        r.connection = fields.value(6).toLongLong();
        list << r;
    }
    return list;
}

int NginxServer::getCount(const QString &path) const
{
    int n = 0;
    for (const Request &r : requests())
        n += r.method == QLatin1String("GET") && r.path == path;
    return n;
}

bool NginxServer::pause()
{
    if (!isRunning() || ::kill(pid_t(server.processId()), SIGSTOP) != 0)
        return false;
    paused = true;
    return true;
}

bool NginxServer::resume()
{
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
