/*
 * Starts the client for both the window's button and the start-up path, through one function that
 * either launches and quits or shows a notice.
 */
#include "gui/app/gamelaunch.h"
#include "gui/app/updater.h"
#include "gui/app/noticedialog.h"

#include "core/platform/processlist.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

namespace {
const char GameClient[] = "./Main.exe";
}

int Updater::FindProcessId(const std::wstring &processName)
{
    return Platform::findProcessId(processName);
}

void Updater::LaunchGame()
{
    launchGameClient(this);
}

void launchGameClient(QWidget *noticeParent)
{
    if (QFile::exists(QLatin1String(GameClient))) {
        // Program only: the client inherits the launcher's working folder, the game folder.
        QProcess::startDetached(QLatin1String(GameClient), QStringList());
        // Has no effect before the event loop runs, so runLauncher ends the process itself after
        // this call.
        QCoreApplication::quit();
        return;
    }
    showNotice(noticeParent, 300, QStringLiteral("Không tìm thấy file Main.exe"),
               QLatin1String(NoticeStyle::Message));
}
