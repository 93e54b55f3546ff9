/*
 * Mounts a size-limited tmpfs with the mount tool and undoes it in the destructor. A constructor
 * that cannot mount leaves mounted false and a reason; makeReadOnly(), fill() and the destructor
 * test that flag first, so without a mount they leave the folder alone.
 */
#include "support/scratchfilesystem.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {

bool run(const QString &program, const QStringList &arguments, QString *output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForStarted(10000) || !p.waitForFinished(30000)) {
        *output = program + QStringLiteral(" did not run");
        return false;
    }
    *output = QString::fromLocal8Bit(p.readAll()).trimmed();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}

// dir is declared before mountPoint and so is built first, which dir.path() needs here.
ScratchFileSystem::ScratchFileSystem(qint64 bytes, const QString &at)
    : mountPoint(at.isEmpty() ? dir.path() : at)
{
#ifdef Q_OS_WIN
    Q_UNUSED(bytes)
    reason = QStringLiteral("needs a tmpfs mount, which only Linux offers");
#else
    if (::geteuid() != 0) {
        reason = QStringLiteral("mounting a small file system needs root");
        return;
    }
    QDir().mkpath(mountPoint);
    QString output;
    mounted = run(QStringLiteral("mount"),
                  {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                   QStringLiteral("size=%1,mode=0755").arg(bytes), QStringLiteral("tmpfs"), mountPoint},
                  &output);
    if (!mounted)
        reason = QStringLiteral("cannot mount a tmpfs here: ") + output;
#endif
}

ScratchFileSystem::~ScratchFileSystem()
{
    QString output;
    // Runs before dir is destroyed, so the mount is detached when the temporary folder is removed.
    // -l detaches it even while files on it are open.
    if (mounted)
        run(QStringLiteral("umount"), {QStringLiteral("-l"), mountPoint}, &output);
}

bool ScratchFileSystem::makeReadOnly()
{
    QString output;
    return mounted
        && run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), mountPoint}, &output);
}

bool ScratchFileSystem::fill()
{
    if (!mounted)
        return false;
    QFile f(mountPoint + QStringLiteral("/filler"));
    // Unbuffered, so write() reports what the file system took and not what a buffer accepted;
    // both loops below end on that.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'x');
    while (f.write(block) == block.size()) {
    }
    // The last block may have fitted in part; single bytes take up what is left.
    while (f.write("x", 1) == 1) {
    }
    return true;
}
