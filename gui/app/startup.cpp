#include "gui/app/startup.h"
#include "gui/app/updater.h"

#include "core/buildconfig.h"
#include "core/instancelock.h"
#include "core/platform/osversion.h"
#include "core/platform/shortcut.h"
#include "core/processexit.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>

namespace {
const wchar_t RunningClient[] = L"Game.exe";
const char FixUpScript[] = "./user/FixGame.bat";
const char LauncherExecutable[] = "Pellwick.exe";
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
    InstanceLock lock(QDir::currentPath(), QLatin1String(BuildConfig::InstanceKey));
    if (!lock.tryLock(LockWaitMs))
        return 0; // another launcher is updating this game folder

    Updater window;
    window.setInstanceLock(&lock);

    if (window.FindProcessId(std::wstring(RunningClient)) != 0) {
        window.LaunchGame();
        endProcessNow(0);
    }

    if (Platform::isWindows7OrLater())
        QProcess::startDetached(QLatin1String(FixUpScript), QStringList());

    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    Platform::writeShortcut(desktop + QLatin1String(ShortcutName), QDir::currentPath(),
                            QLatin1String(LauncherExecutable));

    window.show();
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    window.move(centredPosition(screen, window.size()));

    return app.exec();
}
