#include "gui/app/startup.h"
#include "gui/app/gamelaunch.h"
#include "gui/app/updater.h"

#include "core/buildconfig.h"
#include "core/platform/instancelock.h"
#include "core/ownnames.h"
#include "core/platform/osversion.h"
#include "core/platform/processlist.h"
#include "core/platform/shortcut.h"
#include "core/platform/processexit.h"
#include "core/tracelog.h"
#include "core/update/filedigest.h"
#include "core/update/fileoperations.h"
#include "core/update/successormark.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>

namespace {
const wchar_t RunningClient[] = L"Game.exe";
const char FixUpScript[] = "./user/FixGame.bat";
const char ShortcutName[] = "/Varnholt.lnk";
// Long enough for a predecessor that has just swapped in this image to finish quitting.
const int LockWaitMs = 8000;
}

QPoint centredPosition(const QSize &screen, const QSize &window)
{
    return QPoint((screen.width() - window.width()) / 2, (screen.height() - window.height()) / 2);
}

int runLauncher(QApplication &app)
{
    // A running client means no update is wanted: another client is started at once, without
    // waiting for a launcher that may be updating this folder, and without the main window,
    // whose download worker would start writing to the folder as soon as it exists.
    if (Platform::findProcessId(std::wstring(RunningClient)) != 0) {
        launchGameClient(nullptr);
        endProcessNow(0);
    }

    InstanceLock lock(QDir::currentPath(), QLatin1String(BuildConfig::InstanceKey));
    const InstanceLock::Result locked = lock.acquire(LockWaitMs);
    if (locked == InstanceLock::Result::HeldElsewhere)
        return 0; // another launcher is updating this game folder

    // A launcher image swapped in by the last start that never reached its server gives the
    // folder back to the image before it, which is started instead.
    if (locked == InstanceLock::Result::Locked && SuccessorMark::pending()
        && SuccessorMark::noteStart(FileMd5(QCoreApplication::applicationFilePath())) == SuccessorMark::Start::Stale
        && SuccessorMark::giveBack(FileOperations::system())) {
        lock.unlock();
        const QStringList arguments = QCoreApplication::arguments();
        if (!arguments.isEmpty())
            QProcess::startDetached(arguments.first(), arguments);
        return 0;
    }

    // What support asks a player for. Opened only by the launcher that holds the folder, so
    // that two launchers never rotate one file under each other.
    TraceLog log(TraceLog::defaultPath());
    log.install();
    qDebug().noquote() << "Pellwick" << BuildConfig::Version << "in" << QDir::toNativeSeparators(QDir::currentPath());

    // A folder that cannot be written is said in the window, not taken for another launcher.
    Updater window(locked == InstanceLock::Result::Locked ? Updater::FolderAccess::Writable
                                                           : Updater::FolderAccess::NotWritable);
    window.setInstanceLock(&lock);

    if (Platform::isWindows7OrLater())
        QProcess::startDetached(QLatin1String(FixUpScript), QStringList());

    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    Platform::writeShortcut(desktop + QLatin1String(ShortcutName), QDir::currentPath(),
                            OwnNames::currentImage());

    window.show();
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    window.move(centredPosition(screen, window.size()));

    return app.exec();
}
