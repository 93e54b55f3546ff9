#include "core/update/updaterun.h"

#include "core/net/connectionuse.h"
#include "core/net/downloader.h"
#include "core/ownnames.h"
#include "core/update/checkpass.h"
#include "core/update/passdelay.h"
#include "core/update/progresstext.h"
#include "core/release/releaseacceptor.h"
#include "core/update/releasefetch.h"
#include "core/update/successormark.h"
#include "core/net/verifiedfiles.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QTimer>

#include <limits>
#include <memory>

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

}

UpdateRun::UpdateRun(const QByteArray &releaseKey, QObject *parent)
    : QObject(parent)
    , releaseAcceptor(new ReleaseAcceptor(releaseKey, this))
    , checkPass(new CheckPass(QString(), this))
{
    connect(releaseAcceptor, &ReleaseAcceptor::decided, this, &UpdateRun::releaseDecided);
    // Without a key the manifest is fetched bare, and an unsigned build keeps to the mirrors it
    // was built with: without a signature anyone who can answer for the server could add one.
    if (!releaseKey.isEmpty()) {
        releaseParts = std::make_shared<ReleaseFetch>();
        connect(releaseParts.get(), &ReleaseFetch::fetched, this, &UpdateRun::releaseFetched);
    }
    connect(checkPass, &CheckPass::finished, this, &UpdateRun::checkPassFinished);
    // A manifest that arrived but cannot be used tells as little about the folder as one that
    // never arrived: the same road, so nothing is fetched or removed on its word.
    connect(checkPass, &CheckPass::failed, this, &UpdateRun::manifestFailed);
    setPassDelay(new PassDelay);
}

UpdateRun::~UpdateRun() = default;

void UpdateRun::attach(Downloader *worker)
{
    downloader = worker;
    // The pass after the transfers finds the files they checked already known.
    const auto verified = std::make_shared<VerifiedFiles>();
    worker->setVerifiedFiles(verified);
    checkPass->setVerifiedFiles(verified);
    connect(this, &UpdateRun::fetch, worker, &Downloader::Fetch);
    connect(worker, &Downloader::FileEnded, this, &UpdateRun::fileEnded);
    connect(worker, &Downloader::FileDownloaded, this, &UpdateRun::fileDownloaded);
    connect(worker, &Downloader::CurrentFileBytes, this, &UpdateRun::currentFileBytes);
    connect(worker, &Downloader::FilePlanned, this, &UpdateRun::filePlanned);
    connect(worker, &Downloader::FileReadLocally, this, &UpdateRun::fileReadLocally);
    connect(worker, &Downloader::BytesDownloaded, this, &UpdateRun::bytesDownloaded);
    connect(worker, &Downloader::PasswordRequired, this, &UpdateRun::passwordRequired);
    // Without a manifest the folder cannot be checked; the player is told instead of being
    // shown a success that did not happen.
    connect(worker, &Downloader::ManifestFailed, this, &UpdateRun::manifestFailed);
    if (releaseParts)
        worker->setNamedFetches(releaseParts);
}

void UpdateRun::setPassDelay(PassDelay *delay)
{
    delete passDelay;
    passDelay = delay;
    passDelay->setParent(this);
    connect(passDelay, &PassDelay::elapsed, this, &UpdateRun::stage3);
}

void UpdateRun::setUseDigestCache(bool use)
{
    checkPass->setUseDigestCache(use);
}

// The trace lines keep the names of the window's slots, which support staff and the
// end-to-end tests follow.
void UpdateRun::stage2()
{
    qDebug() << "Updater::Stage2";
    emit status(QStringLiteral("Kiểm tra tập tin hiện tại"));
    queue.reset({});
    totalKB = 0;
    downloadedBytes = 0;
    readingKey = 0;
    // Digests are computed off this thread; the pass goes on in checkPassFinished.
    checkPass->start(OwnNames::manifest());
}

void UpdateRun::checkPassFinished(const QList<DownloadEntry> &found, qint32 queuedKB)
{
    // The manifest arrived, and with a release key was verified: a successor on trial has
    // reached its server and keeps the folder.
    SuccessorMark::confirm();
    queue.reset(found);
    totalKB = queuedKB;

    // A folder full of files where a listed file belongs cannot be fetched over: waiting out
    // the passes would only fetch the rest and end the same way.
    const QString blocked = checkPass->blockedFile();
    const QString stuck = blocked.isEmpty() ? fetchAttempts.recordPass(found) : blocked;
    if (!stuck.isEmpty()) {
        // Fetching it again would not help and would hammer the server; the game stays
        // locked, as the folder is known to be incomplete.
        queue.reset({});
        emit status(QStringLiteral("Không tải được tập tin: ") + stuck);
        return;
    }
    // A server that is away for a moment gets time to come back.
    const int delay = found.isEmpty() ? 0 : fetchAttempts.delayMs();
    if (delay > 0) {
        passDelay->start(delay);
        return;
    }
    stage3();
}

void UpdateRun::stage3()
{
    qDebug() << "Updater::Stage3";
    emit fileBarRange(totalKB);
    emit status(QStringLiteral("Đang tải"));
    if (!queue.queueEmpty()) {
        fillTransfers();
        return;
    }
    if (retryPendingSelfUpdate())
        return;
    fillBars();
    emit status(QStringLiteral("Cập nhật thành công! Bạn có thể vào game bây giờ!"));
    removeOldImage(OldImageRemovalTries);
    emit playAllowed(true);
}

// Keeps the worker supplied with files in manifest order, twice as many as it runs at most (over
// HTTP/2): it runs up to its limit of them at once and starts the next as soon as one ends,
// without waiting for this thread. The bars and
// the progress text follow the oldest one until the worker reports another.
void UpdateRun::fillTransfers()
{
    while (queue.inFlightCount() < 2 * ConnectionUse::Http2InFlight && !queue.queueEmpty())
        emit fetch(queue.takeNext());
    if (const DownloadEntry *oldest = queue.oldest())
        currentEntry = *oldest;
}

void UpdateRun::fileDownloaded(const QString &downloadedFile)
{
    // A game file's end was handled by fileEnded; only the manifest is left to this report.
    if (endedEchoes > 0) {
        --endedEchoes;
        return;
    }
    if (downloadedFile == OwnNames::manifest())
        stage2();
}

void UpdateRun::fileEnded(const QString &dir, const QString &file, bool whole, quint64 key)
{
    ++endedEchoes;
    bool wasOldest = false;
    const DownloadEntry *found = queue.inFlight(key, &wasOldest);
    if (!found)
        return; // given up before it ended
    const DownloadEntry ended = *found;
    queue.end(key);
    fetchAttempts.fetched(dir + file, whole);
    if (readingKey == key)
        readingKey = 0;

    updateMySelf();
    if (restarting)
        return; // the successor fetches the rest; this one's transfers are already stopped

    if (wasOldest) {
        fileBytes = 0;
        emit fileBarValue(0);
        emit fileBarRange(barPosition(0, ended.size).range);
    }
    fillTransfers();
    if (!queue.inFlightEmpty()) {
        if (wasOldest)
            emit fileBarRange(0); // busy until the next report
        return;
    }
    fillBars();
    stage2();
}

void UpdateRun::currentFileBytes(qint64 bytes, quint64 key)
{
    fileBytes = bytes;
    // The bytes are those of the file the worker names, which the bars then follow.
    if (const DownloadEntry *entry = queue.inFlight(key))
        currentEntry = *entry;
}

void UpdateRun::bytesDownloaded(int deltaBytes, float downloadSpeed)
{
    if (deltaBytes == 0)
        return;
    // Counted in bytes: a slow link reports less than a KiB at a time, and a count of whole KiB
    // per report would never move.
    downloadedBytes += deltaBytes;
    const qint64 downloadedKB = downloadedBytes / 1024;

    drawFileBar();
    if (totalKB == 0) {
        emit totalBarRange(100);
        emit totalBarValue(0);
    } else {
        emit totalBarRange(totalKB);
        emit totalBarValue(barValue(downloadedKB));
    }
    emit status(ProgressText(currentEntry.file, fileBytes, currentEntry.size, downloadSpeed));
}

// The bars count the bytes that travel. A file brought up to date by blocks starts out as its
// size, like any other, and once its plan is made costs only what is fetched of it: its share
// of the total shrinks, so the total bar moves forward and never back. Only a block update that
// turns to fetching the whole file after all makes the total grow again; that is rare, and a
// bar that steps back is then more honest than one that sits full while the file arrives.
void UpdateRun::filePlanned(qint64 bytes, quint64 key)
{
    const qint64 before = queue.replan(key, bytes);
    if (before < 0)
        return; // given up meanwhile
    const qint64 total = qint64(totalKB) - before / 1024 + bytes / 1024;
    totalKB = qint32(qBound<qint64>(0, total, std::numeric_limits<qint32>::max()));
    if (currentEntry.key == key)
        currentEntry.size = bytes;
    if (readingKey == key)
        readingKey = 0; // the local copy is read: the plan follows from it
}

void UpdateRun::fileReadLocally(qint64 bytes, qint64 total, quint64 key)
{
    if (!queue.inFlight(key))
        return;
    readingKey = bytes < total ? key : 0;
    readBytes = bytes;
    readTotal = total;
    // Nothing travels while a large old copy is read, so no byte report would redraw the bar.
    if (currentEntry.key == key)
        drawFileBar(bytes, total);
}

// The current file's bar: how far its local copy is read while that lasts, else its bytes.
void UpdateRun::drawFileBar()
{
    if (readingKey != 0 && readingKey == currentEntry.key)
        drawFileBar(readBytes, readTotal);
    else
        drawFileBar(fileBytes, currentEntry.size);
}

void UpdateRun::drawFileBar(qint64 done, qint64 total)
{
    const BarPosition at = barPosition(done, total);
    emit fileBarRange(at.range);
    emit fileBarValue(at.value);
}

void UpdateRun::fillBars()
{
    emit totalBarRange(100);
    emit totalBarValue(100);
    emit fileBarRange(100);
    emit fileBarValue(100);
}

// The password demand drops every transfer; after the login the update starts again from
// the manifest.
void UpdateRun::passwordRequired()
{
    dropTransfers();
    emit passwordDemanded();
}

void UpdateRun::loggedIn()
{
    fetchAttempts.reset();
}

void UpdateRun::dropTransfers()
{
    passDelay->stop();
    queue.clear();
    readingKey = 0;
}

void UpdateRun::manifestFailed()
{
    // Players are not locked out while the update server is down.
    emit status(QStringLiteral("Không thể kết nối máy chủ cập nhật"));
    emit playAllowed(false);
}

void UpdateRun::releaseFetched(bool manifestWhole, bool signatureWhole, bool signatureAnswered)
{
    releaseAcceptor->decide({manifestWhole, signatureWhole, signatureAnswered});
}

void UpdateRun::releaseDecided(const ReleaseVerdict &verdict)
{
    // The signed manifest may name more mirrors; they serve the files this pass asks for next.
    if (verdict.kind == ReleaseVerdict::Accepted && downloader && releaseParts && !verdict.mirrorListSha256.isEmpty()) {
        Downloader *worker = downloader;
        const std::shared_ptr<ReleaseFetch> parts = releaseParts;
        const QString sha256 = verdict.mirrorListSha256;
        QMetaObject::invokeMethod(
            worker, [worker, parts, sha256] { parts->useMirrorList(*worker, sha256); }, Qt::QueuedConnection);
    }
    if (verdict.kind == ReleaseVerdict::Accepted)
        fileDownloaded(OwnNames::manifest());
    else if (verdict.kind == ReleaseVerdict::Unreachable)
        manifestFailed();
    else
        releaseRefused(verdict.reason);
}

void UpdateRun::releaseRefused(const QString &reason)
{
    // The player keeps the files they have; the next start asks again.
    qDebug().noquote() << "Updater::ReleaseRefused" << reason;
    emit status(QStringLiteral("Không xác minh được bản cập nhật"));
    emit playAllowed(false);
}
