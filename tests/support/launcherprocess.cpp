/*
 * Runs a copy of the launcher from the game folder and follows it from outside, through /proc and
 * its output file. start() sets a message pattern that puts the process id and category before
 * each message; every output query first calls readOutput(), which reads on from the last position
 * and lets takeLine() sort complete lines into status and trace. Launchers are found by the path
 * of their executable, not by parentage, because a successor is no child of the test. kill()
 * relies on the same search and also runs on destruction.
 */
#include "support/launcherprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>
#include <climits>
#include <unistd.h>

namespace {

const char ImageName[] = "Pellwick.exe";
// Both prefixes must match the message pattern set in start(), including the colon and space;
// "default" is Qt's category for messages logged without one.
const QByteArray StatusPrefix = "pellwick.status: ";
const QByteArray TracePrefix = "default: ";
const int KillTimeoutMs = 10000;

QList<qint64> processIds()
{
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (ok)
            pids << pid;
    }
    return pids;
}

// The fields of /proc/<pid>/stat after the command name, which may itself hold spaces and
// parentheses: the state first, then the parent's id.
QList<QByteArray> statFields(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    // The last parenthesis is the end of the name: "42 (a) b) S 7 ..." leaves "S 7 ...", so field
    // 0 is the state "S" and field 1 the parent 7.
    const int nameEnd = line.lastIndexOf(')');
    return nameEnd < 0 ? QList<QByteArray>() : line.mid(nameEnd + 2).split(' ');
}

// Ended processes whose parent is gone may stay zombies here: nothing reaps them.
bool isAlive(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    return !fields.isEmpty() && fields.first() != "Z";
}

// pid and everything it started that still has it as an ancestor (the news panel's helpers).
QList<qint64> processTree(qint64 pid)
{
    // One pass over /proc maps each parent to its children; the list then grows while it is
    // walked. If 10 started 11 and 12, and 11 started 13, the result is 10, 11, 12, 13.
    QHash<qint64, QList<qint64>> children;
    for (qint64 p : processIds()) {
        const QList<QByteArray> fields = statFields(p);
        if (fields.size() > 1)
            children[fields.at(1).toLongLong()] << p;
    }
    QList<qint64> tree{pid};
    // An index, not an iterator, because appending may move the list's storage.
    for (int i = 0; i < tree.size(); ++i)
        tree += children.value(tree.at(i));
    return tree;
}

}

LauncherProcess::LauncherProcess(const QString &launcherBinary, const QString &gameFolder,
                                 const QString &home, QObject *parent)
    : QObject(parent)
    , binary(launcherBinary)
    , gameFolder(gameFolder)
    , home(home)
{
    // One file takes both channels, so status texts and trace keep their order; Chromium's
    // helpers of the news panel write into it too.
    child.setProcessChannelMode(QProcess::MergedChannels);
    outputFile = outputDir.filePath(QStringLiteral("output.log"));
}

LauncherProcess::~LauncherProcess()
{
    kill();
}

QString LauncherProcess::imagePath() const
{
    return QDir(gameFolder).filePath(QLatin1String(ImageName));
}

bool LauncherProcess::start(QString *error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    // QFile::copy() does not overwrite, so an older copy has to go first.
    QFile::remove(imagePath());
    if (!QFile::copy(binary, imagePath())) {
        *error = QStringLiteral("cannot copy ") + binary + QStringLiteral(" to ") + imagePath();
        return false;
    }
    QFile::setPermissions(imagePath(), QFile::permissions(binary));

    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.remove(QStringLiteral("XDG_DESKTOP_DIR"));
    // The Vietnamese status texts must come out as UTF-8 whatever locale the test runs in.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("pellwick.status.debug=true"));
    // takeLine() parses exactly this form, for example "123 pellwick.status: text".
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{pid} %{category}: %{message}"));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(gameFolder);
    // Inherited by a successor, which keeps writing after this process has ended.
    child.setStandardOutputFile(outputFile);
    // Starting truncates the output file, so reading begins at 0 again. The lines already
    // collected stay, and queries after a second start still include the first run's.
    outputRead = 0;
    pending.clear();
    child.start(imagePath(), args);
    if (!child.waitForStarted()) {
        *error = QStringLiteral("cannot start the launcher: ") + child.errorString();
        return false;
    }
    // Kept separately because QProcess reports 0 once the process has ended.
    startedPid = child.processId();
    return true;
}

void LauncherProcess::kill()
{
    // A successor is no child of ours: nothing else would end it, nor its helpers.
    QList<qint64> victims;
    for (qint64 pid : runningLaunchers())
        victims += processTree(pid);
    // Signals are sent only after all trees are collected: once a parent dies, its children get
    // another parent and could no longer be found through it.
    for (qint64 pid : victims)
        ::kill(pid_t(pid), SIGKILL);
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        // Lets QProcess notice the end and reap the child, which would otherwise remain a zombie.
        child.waitForFinished(KillTimeoutMs);
    }
    // A successor cannot be waited for like a child, so /proc is polled every 20 ms, for at most
    // KillTimeoutMs.
    QDeadlineTimer deadline(KillTimeoutMs);
    while (!runningLaunchers().isEmpty() && !deadline.hasExpired())
        QThread::msleep(20);
    // The next start() truncates the file, so the last output is taken into memory here.
    readOutput();
}

QList<qint64> LauncherProcess::runningLaunchers() const
{
    // The links in /proc hold resolved paths, so a game folder reached through a symbolic link
    // must be resolved as well.
    const QString folder = QFileInfo(gameFolder).canonicalFilePath();
    QList<qint64> images;
    // With an empty folder the prefix below would be "/" and match nearly every process, which
    // kill() would then end.
    if (folder.isEmpty())
        return images;
    for (qint64 pid : processIds()) {
        // The slash keeps "/tmp/game" from matching "/tmp/game2/x". A " (deleted)" suffix does no
        // harm to a prefix test.
        if (executable(pid).startsWith(folder + QLatin1Char('/')) && isAlive(pid))
            images << pid;
    }
    // A launcher starting a helper forks first: until the fork runs its own program it shows
    // the launcher's image too.
    QList<qint64> launchers;
    for (qint64 pid : images) {
        const QList<QByteArray> fields = statFields(pid);
        // Drops a process whose parent is also in images: of launcher 50 and its fork 51, only 50
        // is returned.
        if (fields.size() > 1 && !images.contains(fields.at(1).toLongLong()))
            launchers << pid;
    }
    return launchers;
}

QStringList LauncherProcess::commandLine(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    // Each argument ends in a null byte, so "a\0b\0" would otherwise split into three parts. Only
    // one byte is cut, which preserves an empty last argument.
    if (bytes.endsWith('\0'))
        bytes.chop(1);
    QStringList list;
    for (const QByteArray &arg : bytes.split('\0'))
        list << QString::fromLocal8Bit(arg);
    return list;
}

QString LauncherProcess::executable(qint64 pid)
{
    char target[PATH_MAX];
    const ssize_t n = ::readlink(QStringLiteral("/proc/%1/exe").arg(pid).toLocal8Bit().constData(), target,
                                 sizeof target);
    // readlink() adds no terminating null, so the length must come from n; it is -1 when the link
    // cannot be read.
    return n <= 0 ? QString() : QString::fromLocal8Bit(target, int(n));
}

bool LauncherProcess::isRunning() const
{
    return child.state() == QProcess::Running;
}

QStringList LauncherProcess::textsOf(const QList<Line> &lines, qint64 pid)
{
    QStringList texts;
    for (const Line &line : lines) {
        if (pid == 0 || line.pid == pid)
            texts << line.text;
    }
    return texts;
}

QStringList LauncherProcess::statusLines(qint64 pid) const
{
    readOutput();
    return textsOf(status, pid);
}

QStringList LauncherProcess::traceLines(qint64 pid) const
{
    readOutput();
    return textsOf(trace, pid);
}

QString LauncherProcess::output() const
{
    readOutput();
    return QString::fromUtf8(everything);
}

int LauncherProcess::traceCount(const QString &line, qint64 pid) const
{
    int n = 0;
    // "Updater::Stage2" counts itself and "Updater::Stage2 x", but not "Updater::Stage20".
    for (const QString &t : traceLines(pid))
        n += t == line || t.startsWith(line + QLatin1Char(' '));
    return n;
}

QList<qint64> LauncherProcess::statusWriters() const
{
    readOutput();
    QList<qint64> pids;
    for (const Line &line : status) {
        if (!pids.contains(line.pid))
            pids << line.pid;
    }
    return pids;
}

void LauncherProcess::readOutput() const
{
    QFile file(outputFile);
    // If the file cannot be opened, as before the first start, the query works with what is
    // already collected.
    if (!file.open(QIODevice::ReadOnly) || !file.seek(outputRead))
        return;
    const QByteArray bytes = file.readAll();
    outputRead += bytes.size();
    everything += bytes;
    pending += bytes;
    int end;
    // An unfinished last line waits in pending until its newline arrives. It is kept as bytes, so
    // a UTF-8 character split between two reads is decoded whole.
    while ((end = pending.indexOf('\n')) >= 0) {
        takeLine(pending.left(end));
        pending.remove(0, end + 1);
    }
}

void LauncherProcess::takeLine(const QByteArray &line) const
{
    // "<pid> <category>: <message>"; the news panel's helpers write lines of their own.
    const int space = line.indexOf(' ');
    bool ok = false;
    const qint64 pid = space > 0 ? line.left(space).toLongLong(&ok) : 0;
    // Lines without a leading process id appear only in output().
    if (!ok)
        return;
    const QByteArray rest = line.mid(space + 1);
    if (rest.startsWith(StatusPrefix))
        status << Line{pid, QString::fromUtf8(rest.mid(StatusPrefix.size()))};
    else if (rest.startsWith(TracePrefix))
        trace << Line{pid, QString::fromUtf8(rest.mid(TracePrefix.size()))};
}
