// The update passes: a check pass builds the queue, the queue is fetched file by file, and a
// new check pass runs until one finds nothing to fetch.
#include "gui/app/updater.h"
#include "gui/app/updaterui.h"

#include "core/update/checkpass.h"
#include "core/update/progresstext.h"

#include <QDebug>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <limits>

namespace {

const char Manifest[] = "version.xml";
const char OldLauncherImage[] = "Pellwick_old.exe";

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
    checkPass->start(QLatin1String(Manifest));
}

void Updater::CheckPassFinished(const QList<DownloadEntry> &queue, qint32 queuedKB)
{
    downloadQueue = queue;
    totalKB = queuedKB;

    const QString stuck = fetchAttempts.recordPass(downloadQueue);
    if (!stuck.isEmpty()) {
        // Fetching it again would not help and would hammer the server; the play button stays
        // disabled, as the folder is known to be incomplete.
        downloadQueue.clear();
        SetUserMessage(QStringLiteral("Không tải được tập tin: ") + stuck);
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
        currentEntry = downloadQueue.takeFirst();
        emit DownloadFile(currentEntry.dir, currentEntry.file);
        return;
    }
    if (retryPendingSelfUpdate())
        return;
    fillBar(ui->downloadProgress);
    fillBar(ui->downloadProgress_C);
    SetUserMessage(QStringLiteral("Cập nhật thành công! Bạn có thể vào game bây giờ!"));
    if (QFile::exists(QLatin1String(OldLauncherImage)))
        QFile::remove(QLatin1String(OldLauncherImage));
    ui->launchGame->setEnabled(true);
    ui->launchGame->show();
}

void Updater::FileDownloaded(QString downloadedFile)
{
    if (downloadedFile == QLatin1String(Manifest)) {
        Stage2();
        return;
    }

    UpdateMySelf();
    if (restarting)
        return; // the successor fetches the rest; two launchers must not write one folder

    fileBytes = 0;
    ui->downloadProgress_C->setValue(0);
    ui->downloadProgress_C->setRange(0, barValue(currentEntry.size));
    if (!downloadQueue.isEmpty()) {
        currentEntry = downloadQueue.takeFirst();
        emit DownloadFile(currentEntry.dir, currentEntry.file);
        ui->downloadProgress_C->setRange(0, 0);
        return;
    }
    fillBar(ui->downloadProgress);
    fillBar(ui->downloadProgress_C);
    Stage2();
}

void Updater::BytesDownloaded(int deltaBytes, float downloadSpeed)
{
    if (deltaBytes == 0)
        return;
    if (fileBytes > currentEntry.size)
        fileBytes = 0; // the worker restarted the file from its first byte
    fileBytes += deltaBytes;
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

void Updater::ManifestFailed()
{
    // Players are not locked out while the update server is down.
    SetUserMessage(QStringLiteral("Không thể kết nối máy chủ cập nhật"));
    ui->launchGame->setEnabled(true);
}
