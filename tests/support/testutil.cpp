/*
 * Gives the tests their files, working folder, home folder, tools and ports. GameSandbox ties
 * several of these together: its constructor points HOME at one temporary folder and enters
 * another through ScopedCurrentDir, and its destructor undoes both before the folders themselves
 * are removed. Working folder and HOME belong to the whole process, so sandboxes that overlap must
 * end in reverse order.
 */
#include "support/testutil.h"

#include <QTcpServer>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>

namespace TestUtil {

QString statusLine(const QWidget *window)
{
    QString text = window->findChild<QLabel *>(QStringLiteral("userInformation"))->text();
    text.remove(QStringLiteral("<b><font color=\"white\">"));
    text.remove(QStringLiteral("</font></b>"));
    return text;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // The result is not looked at, since a folder that could not be made shows up when the open
    // below fails.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

// A file that cannot be opened and an empty file both give an empty array.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

QByteArray randomBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    QRandomGenerator rng(seed);
    // One draw per byte, of which the low 8 bits are kept; drawing differently would change the
    // bytes that belong to each seed.
    for (char &c : bytes)
        c = char(rng.generate() & 0xff);
    return bytes;
}

ScopedCurrentDir::ScopedCurrentDir(const QString &dir)
    : previous(QDir::currentPath())
{
    QDir::setCurrent(dir);
}

ScopedCurrentDir::~ScopedCurrentDir()
{
    QDir::setCurrent(previous);
}

namespace {
#ifdef Q_OS_WIN
// The whole of the game's key: tests sharing a registry start and end without it.
void removeGameKey()
{
    QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software\\Quorvel"), QSettings::NativeFormat)
        .remove(QStringLiteral("Varnholt"));
}
#else
void removeGameKey() {}
#endif
}

GameSandbox::GameSandbox()
    : previousHome(qgetenv("HOME"))
{
    qputenv("HOME", QFile::encodeName(home.path()));
    inGame = std::make_unique<ScopedCurrentDir>(game.path());
    removeGameKey();
}

GameSandbox::~GameSandbox()
{
    removeGameKey();
    // The temporary folders are members and go after this body, so the working folder has to be
    // left by then.
    inGame.reset();
    qputenv("HOME", previousHome);
}

std::unique_ptr<QSettings> GameSandbox::registry() const
{
#ifdef Q_OS_WIN
    return std::make_unique<QSettings>(QStringLiteral("HKEY_CURRENT_USER\\Software\\Quorvel\\Varnholt"),
                                       QSettings::NativeFormat);
#else
    auto ini = std::make_unique<QSettings>(registryFile(), QSettings::IniFormat);
    // Without the codec, Qt 5 writes characters outside ASCII to an INI file as escapes instead of
    // plain UTF-8.
    ini->setIniCodec("UTF-8");
    return ini;
#endif
}

bool GameSandbox::registryExists() const
{
#ifdef Q_OS_WIN
    return registry()->childGroups().contains(QStringLiteral("Config"));
#else
    return QFile::exists(registryFile());
#endif
}

QString GameSandbox::registryFile() const
{
    return home.filePath(QStringLiteral(".config/Quorvel/Varnholt.ini"));
}

}

bool TestUtil::heldOpen(const QString &path)
{
    // The links under /proc/self/fd name resolved paths, so path is resolved too; a file that does
    // not exist gives an empty string.
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty())
        return false;
    const QFileInfoList descriptors =
        QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System);
    for (const QFileInfo &descriptor : descriptors) {
        if (descriptor.symLinkTarget() == target)
            return true;
    }
    return false;
}

QByteArray TestUtil::withSystemLineEnds(QByteArray text)
{
#ifdef Q_OS_WIN
    text.replace("\n", "\r\n");
#endif
    return text;
}

TestUtil::Files TestUtil::snapshot(const QString &root)
{
    Files files;
    const QDir dir(root);
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(dir.relativeFilePath(path), readFile(path));
    }
    return files;
}

bool TestUtil::runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // A tool that reads its input sees the end at once instead of waiting for the timeout.
    p.closeWriteChannel();
    // Also false when the tool could not be started.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("%s %s failed: %s", qPrintable(QFileInfo(program).fileName()),
                 qPrintable(args.join(QLatin1Char(' '))), p.readAll().constData());
        return false;
    }
    return true;
}

quint16 TestUtil::freePort()
{
    QTcpServer probe;
    // Port 0 lets the system choose; the probe closes on return, which frees the port for the
    // caller.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
