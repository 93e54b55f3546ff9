// Replacing the running launcher with a newly published image.
#include "core/update/updaterun.h"

#include "core/platform/instancelock.h"
#include "core/net/downloader.h"
#include "core/update/checkpass.h"
#include "core/update/fileoperations.h"
#include "core/update/selfupdate.h"
#include "core/ownnames.h"

#include <QFile>
#include <memory>

#include "core/update/filedigest.h"
#include "core/update/successormark.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

namespace {
constexpr int SuccessorPollMs = 200;
}

void UpdateRun::updateMySelf()
{
    swapInNewImage(QString());
}

bool UpdateRun::retryPendingSelfUpdate()
{
    // A new image fetched by an earlier start whose swap failed matches the manifest, so it is
    // never fetched again, and only a fetched file would try the swap. Once per start; an
    // attempt already made in this run would fail the same way.
    if (!selfUpdateTried)
        swapInNewImage(QCoreApplication::applicationFilePath());
    return restarting;
}

void UpdateRun::swapInNewImage(const QString &runningImage)
{
    FileOperations &files = fileOperations ? *fileOperations : FileOperations::system();
    const SelfUpdate::Outcome outcome = SelfUpdate::swapImages(
        {checkPass->publishedLauncherMd5(), checkPass->publishedLauncherSha256()}, files, runningImage);
    if (outcome != SelfUpdate::Outcome::NothingToDo)
        selfUpdateTried = true;
    if (outcome != SelfUpdate::Outcome::Swapped)
        return;
    SuccessorMark::markPending(FileMd5(SelfUpdate::currentImage()));

    // Two launchers must never write one folder: this one's transfers are stopped, and their
    // files closed, before the successor may take the lock.
    dropTransfers();
    if (downloader)
        QMetaObject::invokeMethod(downloader, "DropTransfers", Qt::BlockingQueuedConnection);
    // The successor waits for the game folder's lock; it must find it free once we are gone.
    if (instanceLock)
        instanceLock->unlock();
    const QStringList arguments = QCoreApplication::arguments();
    const auto start = startSuccessor ? startSuccessor : [](const QString &program, const QStringList &args) {
        return QProcess::startDetached(program, args);
    };
    if (!arguments.isEmpty() && start(arguments.first(), arguments)) {
        restarting = true;
        emit swapped();
        if (successorWaitMs > 0)
            awaitSuccessor(files);
        else
            QCoreApplication::quit();
        return;
    }
    // Carry on with the old image; a later fetched file or the next start tries again. The
    // dropped transfers are asked for again by the check pass that follows.
    QFile::remove(OwnNames::successorRecord());
    SelfUpdate::swapBack(files);
    if (instanceLock)
        instanceLock->tryLock(0);
}

// A successor that cannot run here (a missing library, another system) never notes its start;
// one that does is left the folder. Once the wait is over and the folder's lock is free again,
// the successor is not updating it, and this launcher takes it back.
void UpdateRun::awaitSuccessor(FileOperations &files)
{
    auto *poll = new QTimer(this);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    connect(poll, &QTimer::timeout, this, [this, poll, clock, &files] {
        if (SuccessorMark::started()) {
            poll->deleteLater();
            QCoreApplication::quit();
            return;
        }
        if (clock->elapsed() < successorWaitMs)
            return;
        poll->deleteLater();
        if ((instanceLock && !instanceLock->tryLock(0)) || SuccessorMark::started()
            || !SuccessorMark::giveBack(files)) {
            QCoreApplication::quit();
            return;
        }
        qDebug() << "Updater::SuccessorDidNotStart";
        restarting = false;
        stage2();
    });
    poll->start(SuccessorPollMs);
}

void UpdateRun::setSelfUpdateSeams(FileOperations *files, StartSuccessor start)
{
    fileOperations = files;
    startSuccessor = std::move(start);
    successorWaitMs = 0;
}

void UpdateRun::setInstanceLock(InstanceLock *lock)
{
    instanceLock = lock;
}
