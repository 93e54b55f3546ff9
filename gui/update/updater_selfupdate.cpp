// Replacing the running launcher with a newly published image, and the password prompt of an
// update server behind HTTP authentication.
#include "gui/app/updater.h"
#include "gui/update/password.h"

#include "core/instancelock.h"
#include "core/update/checkpass.h"
#include "core/update/downloader.h"
#include "core/update/fileoperations.h"
#include "core/update/selfupdate.h"

#include <QCoreApplication>
#include <QProcess>

void Updater::UpdateMySelf()
{
    FileOperations &files = fileOperations ? *fileOperations : FileOperations::system();
    if (SelfUpdate::swapImages(checkPass->publishedLauncherMd5(), files) != SelfUpdate::Outcome::Swapped)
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
    // Carry on with the old image and try again after the next fetched file.
    SelfUpdate::swapBack(files);
    if (instanceLock)
        instanceLock->tryLock(0);
}

void Updater::PasswordRequired()
{
    dropTransfers();
    auto *dialog = new Password(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, SIGNAL(PasswordEntered(QString)), downloader, SLOT(Login(QString)));
    // A login fetches a new manifest: files that kept failing may be right on it.
    connect(dialog, &Password::PasswordEntered, this, [this] { fetchAttempts.reset(); });
    dialog->exec();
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
