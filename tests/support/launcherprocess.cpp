#include "support/launcherprocess.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

namespace {

const char ImageName[] = "Pellwick.exe";
const QByteArray StatusPrefix = "pellwick.status: ";
const QByteArray TracePrefix = "default: ";

}

LauncherProcess::LauncherProcess(const QString &launcherBinary, const QString &gameFolder,
                                 const QString &home, QObject *parent)
    : QObject(parent)
    , binary(launcherBinary)
    , gameFolder(gameFolder)
    , home(home)
{
    // Chromium's helpers of the news panel write to the same channels; one stream keeps
    // either from filling up unread.
    child.setProcessChannelMode(QProcess::MergedChannels);
    connect(&child, &QProcess::readyReadStandardOutput, this, &LauncherProcess::readOutput);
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
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{category}: %{message}"));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(gameFolder);
    child.start(imagePath(), QStringList());
    if (!child.waitForStarted()) {
        *error = QStringLiteral("cannot start the launcher: ") + child.errorString();
        return false;
    }
    return true;
}

void LauncherProcess::kill()
{
    if (child.state() == QProcess::NotRunning)
        return;
    child.kill();
    child.waitForFinished(10000);
    readOutput();
}

bool LauncherProcess::isRunning() const
{
    return child.state() == QProcess::Running;
}

int LauncherProcess::traceCount(const QString &line) const
{
    int n = 0;
    for (const QString &t : trace)
        n += t == line || t.startsWith(line + QLatin1Char(' '));
    return n;
}

void LauncherProcess::readOutput()
{
    const QByteArray bytes = child.readAll();
    everything += bytes;
    pending += bytes;
    int end;
    while ((end = pending.indexOf('\n')) >= 0) {
        takeLine(pending.left(end));
        pending.remove(0, end + 1);
    }
}

void LauncherProcess::takeLine(const QByteArray &line)
{
    if (line.startsWith(StatusPrefix))
        status << QString::fromUtf8(line.mid(StatusPrefix.size()));
    else if (line.startsWith(TracePrefix))
        trace << QString::fromUtf8(line.mid(TracePrefix.size()));
}
