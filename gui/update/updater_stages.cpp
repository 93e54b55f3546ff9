// The update passes: a check pass builds the queue, the queue is fetched several files at a
// time, and a new check pass runs until one finds nothing to fetch.
#include "gui/app/updater.h"
#include "gui/app/updaterui.h"

#include "core/ownnames.h"
#include "core/update/checkpass.h"
#include "core/update/downloader.h"
#include "core/update/progresstext.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

#include <limits>

namespace {

// Right after a self-update the predecessor may still be ending, and Windows keeps the image
// of a running process from being deleted: the removal is tried again for a while.
constexpr int OldImageRemovalTries = 20;
constexpr int OldImageRemovalRetryMs = 500;

void removeOldImage(int triesLeft)
{
    const QString old = OwnNames::oldImage();
    if (!QFile::exists(old) || QFile::remove(old) || triesLeft <= 1)
        return;
    QTimer::singleShot(OldImageRemovalRetryMs, QCoreApplication::instance(),
                       [triesLeft] { removeOldImage(triesLeft - 1); });
}

// Progress bars take int; files over 2 GiB must not show as negative progress.
int barValue(qint64 value)
{
    return int(qBound<qint64>(0, value, std::numeric_limits<int>::max()));
}

void fillBar(QProgressBar *bar)
{
    bar->setRange(0, 100);
    bar->setValue(100);
}

}

void Updater::Stage2()
{
    qDebug() << "Updater::Stage2";
    SetUserMessage(QStringLiteral("Kiểm tra tập tin hiện tại"));
    downloadQueue.clear();
    totalKB = 0;
    downloadedKB = 0;
    // Digests are computed off the GUI thread; the pass goes on in CheckPassFinished.
    checkPass->start(OwnNames::manifest());
}

void Updater::CheckPassFinished(const QList<DownloadEntry> &queue, qint32 queuedKB)
{
    downloadQueue = queue;
    totalKB = queuedKB;

    // A folder full of files where a listed file belongs cannot be fetched over: waiting out
    // the passes would only fetch the rest and end the same way.
    const QString blocked = checkPass->blockedFile();
    const QString stuck = blocked.isEmpty() ? fetchAttempts.recordPass(downloadQueue) : blocked;
    if (!stuck.isEmpty()) {
        // Fetching it again would not help and would hammer the server; the play button stays
        // disabled, as the folder is known to be incomplete.
        downloadQueue.clear();
        SetUserMessage(QStringLiteral("Không tải được tập tin: ") + stuck);
        return;
    }
    // A server that is away for a moment gets time to come back.
    const int delay = downloadQueue.isEmpty() ? 0 : fetchAttempts.delayMs();
    if (delay > 0) {
        passDelay->start(delay);
        return;
    }
    Stage3();
}

void Updater::Stage3()
{
    qDebug() << "Updater::Stage3";
    ui->downloadProgress_C->setRange(0, totalKB);
    SetUserMessage(QStringLiteral("Đang tải"));
    if (!downloadQueue.isEmpty()) {
        fillTransfers();
        return;
    }
    if (retryPendingSelfUpdate())
        return;
    fillBar(ui->downloadProgress);
    fillBar(ui->downloadProgress_C);
    SetUserMessage(QStringLiteral("Cập nhật thành công! Bạn có thể vào game bây giờ!"));
    removeOldImage(OldImageRemovalTries);
    ui->launchGame->setEnabled(true);
    ui->launchGame->show();
}

// Keeps the worker supplied with files in manifest order, twice as many as it runs at most (over
// HTTP/2): it runs up to its limit of them at once and starts the next as soon as one ends,
// without waiting for this thread. The bars and the progress text follow the oldest one.
void Updater::fillTransfers()
{
    while (inFlight.size() < 2 * ConnectionUse::Http2InFlight && !downloadQueue.isEmpty()) {
        inFlight.append(downloadQueue.takeFirst());
        emit Fetch(inFlight.last());
    }
    if (!inFlight.isEmpty())
        currentEntry = inFlight.first();
}

void Updater::FileDownloaded(QString downloadedFile)
{
    // A game file's end was handled by FileEnded; only the manifest is left to this report.
    if (endedEchoes > 0) {
        --endedEchoes;
        return;
    }
    if (downloadedFile == OwnNames::manifest())
        Stage2();
}

void Updater::FileEnded(QString dir, QString file, bool whole)
{
    ++endedEchoes;
    const auto same = [&](const DownloadEntry &e) { return e.dir == dir && e.file == file; };
    const auto it = std::find_if(inFlight.begin(), inFlight.end(), same);
    if (it == inFlight.end())
        return; // given up before it ended
    const DownloadEntry ended = *it;
    const bool wasOldest = it == inFlight.begin();
    inFlight.erase(it);
    fetchAttempts.fetched(dir + file, whole);

    UpdateMySelf();
    if (restarting) {
        // The successor fetches the rest; two launchers must not write one folder.
        QMetaObject::invokeMethod(downloader, "DropTransfers", Qt::BlockingQueuedConnection);
        return;
    }

    if (wasOldest) {
        fileBytes = 0;
        ui->downloadProgress_C->setValue(0);
        ui->downloadProgress_C->setRange(0, barValue(ended.size));
    }
    fillTransfers();
    if (!inFlight.isEmpty()) {
        if (wasOldest)
            ui->downloadProgress_C->setRange(0, 0); // busy until the next report
        return;
    }
    fillBar(ui->downloadProgress);
    fillBar(ui->downloadProgress_C);
    Stage2();
}

void Updater::CurrentFileBytes(qint64 bytes)
{
    fileBytes = bytes;
}

void Updater::BytesDownloaded(int deltaBytes, float downloadSpeed)
{
    if (deltaBytes == 0)
        return;
    downloadedKB += deltaBytes / 1024;

    ui->downloadProgress_C->setRange(0, barValue(currentEntry.size));
    ui->downloadProgress_C->setValue(barValue(fileBytes));
    if (totalKB == 0) {
        ui->downloadProgress->setRange(0, 100);
        ui->downloadProgress->setValue(0);
    } else {
        ui->downloadProgress->setRange(0, totalKB);
        ui->downloadProgress->setValue(barValue(downloadedKB));
    }
    SetUserMessage(ProgressText(currentEntry.file, fileBytes, currentEntry.size, downloadSpeed));
}

void Updater::connectTransfers()
{
    connect(this, &Updater::Fetch, downloader, &Downloader::Fetch);
    connect(downloader, &Downloader::FileEnded, this, &Updater::FileEnded);
    connect(downloader, &Downloader::CurrentFileBytes, this, &Updater::CurrentFileBytes);
    passDelay = new QTimer(this);
    passDelay->setSingleShot(true);
    connect(passDelay, &QTimer::timeout, this, &Updater::Stage3);
}

// The password demand drops every transfer; after the login the update starts again from
// the manifest.
void Updater::dropTransfers()
{
    passDelay->stop();
    downloadQueue.clear();
    inFlight.clear();
}

void Updater::ManifestFailed()
{
    // Players are not locked out while the update server is down.
    SetUserMessage(QStringLiteral("Không thể kết nối máy chủ cập nhật"));
    ui->launchGame->setEnabled(true);
}

void Updater::ReleaseRefused(QString reason)
{
    // The player keeps the files they have; the next start asks again.
    qDebug().noquote() << "Updater::ReleaseRefused" << reason;
    SetUserMessage(QStringLiteral("Không xác minh được bản cập nhật"));
    ui->launchGame->setEnabled(true);
}
