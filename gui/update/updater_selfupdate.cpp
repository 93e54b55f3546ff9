// Replacing the running launcher with a newly published image, and the password prompt of an
// update server behind HTTP authentication.
#include "gui/app/updater.h"
#include "gui/update/password.h"

#include "core/instancelock.h"
#include "core/update/checkpass.h"
#include "core/net/downloader.h"
#include "core/update/fileoperations.h"
#include "core/update/selfupdate.h"

#include <QCoreApplication>
#include <QProcess>

void Updater::UpdateMySelf()
{
    swapInNewImage(QString());
}

bool Updater::retryPendingSelfUpdate()
{
    // A new image fetched by an earlier start whose swap failed matches the manifest, so it is
    // never fetched again, and only a fetched file would try the swap. Once per start; an
    // attempt already made in this run would fail the same way.
    if (!selfUpdateTried)
        swapInNewImage(QCoreApplication::applicationFilePath());
    return restarting;
}

void Updater::swapInNewImage(const QString &runningImage)
{
    FileOperations &files = fileOperations ? *fileOperations : FileOperations::system();
    const SelfUpdate::Outcome outcome = SelfUpdate::swapImages(
        {checkPass->publishedLauncherMd5(), checkPass->publishedLauncherSha256()}, files, runningImage);
    if (outcome != SelfUpdate::Outcome::NothingToDo)
        selfUpdateTried = true;
    if (outcome != SelfUpdate::Outcome::Swapped)
        return;

    // The successor waits for the game folder's lock; it must find it free once we are gone.
    if (instanceLock)
        instanceLock->unlock();
    const QStringList arguments = QCoreApplication::arguments();
    const auto start = startSuccessor ? startSuccessor : [](const QString &program, const QStringList &args) {
        return QProcess::startDetached(program, args);
    };
    if (!arguments.isEmpty() && start(arguments.first(), arguments)) {
        restarting = true;
        QCoreApplication::quit();
        return;
    }
    // Carry on with the old image; a later fetched file or the next start tries again.
    SelfUpdate::swapBack(files);
    if (instanceLock)
        instanceLock->tryLock(0);
}

void Updater::PasswordRequired()
{
    dropTransfers();
    // The prompt must belong to the main window's native window, which Windows then keeps it
    // above. The server may refuse before the main window was ever shown; without a native
    // window to belong to, the prompt would be a window of its own, and the main window, shown
    // later, would cover it while it blocks every click.
    winId();
    auto *dialog = new Password(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, SIGNAL(PasswordEntered(QString)), downloader, SLOT(Login(QString)));
    bool loggedIn = false;
    // A login fetches a new manifest: files that kept failing may be right on it.
    connect(dialog, &Password::PasswordEntered, dialog, [this, &loggedIn] {
        loggedIn = true;
        fetchAttempts.reset();
    });
    dialog->exec(); // the dialog, and with it the connection, is gone when this returns
    if (loggedIn)
        return;
    // Abort, Escape or the window's close button: the worker stays idle for the rest of this
    // start, so the player is told and may play with the folder as it is.
    ManifestFailed();
}

void Updater::setSelfUpdateSeams(FileOperations *files, StartSuccessor start)
{
    fileOperations = files;
    startSuccessor = std::move(start);
}

void Updater::setInstanceLock(InstanceLock *lock)
{
    instanceLock = lock;
}
