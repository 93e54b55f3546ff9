// Replacing the running launcher with a newly published image, and the password prompt of an
// update server behind HTTP authentication.
#include "gui/app/updater.h"
#include "gui/update/password.h"

#include "core/net/downloader.h"
#include "core/update/updaterun.h"

void Updater::UpdateMySelf()
{
    run->updateMySelf();
}

void Updater::PasswordRequired()
{
    // The prompt must belong to the main window's native window, which Windows then keeps it
    // above. The server may refuse before the main window was ever shown; without a native
    // window to belong to, the prompt would be a window of its own, and the main window, shown
    // later, would cover it while it blocks every click.
    winId();
    auto *dialog = new Password(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, SIGNAL(PasswordEntered(QString)), downloader, SLOT(Login(QString)));
    bool loggedIn = false;
    connect(dialog, &Password::PasswordEntered, dialog, [this, &loggedIn] {
        loggedIn = true;
        run->loggedIn();
    });
    dialog->exec(); // the dialog, and with it the connection, is gone when this returns
    if (loggedIn)
        return;
    // Abort, Escape or the window's close button: the worker stays idle for the rest of this
    // start, so the player is told and may play with the folder as it is.
    run->manifestFailed();
}

void Updater::setSelfUpdateSeams(FileOperations *files, StartSuccessor start)
{
    run->setSelfUpdateSeams(files, std::move(start));
}

void Updater::setSuccessorWait(int ms)
{
    run->setSuccessorWait(ms);
}

void Updater::setInstanceLock(InstanceLock *lock)
{
    instanceLock = lock;
    run->setInstanceLock(lock);
}
