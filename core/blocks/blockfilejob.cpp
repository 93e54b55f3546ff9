#include "core/blocks/blockfilejob.h"

#include "core/net/flushqueue.h"
#include "core/net/partfile.h"
#include "core/platform/plainfile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr qint64 ReadReportMs = 100;

const char *outcomeName(BlockUpdate::Outcome outcome)
{
    switch (outcome) {
    case BlockUpdate::Outcome::Done: return "done";
    case BlockUpdate::Outcome::WholeFile: return "whole-file";
    case BlockUpdate::Outcome::Failed: return "failed";
    case BlockUpdate::Outcome::Cancelled: return "cancelled";
    }
    return "?";
}

FileJob::Finding findingOf(BlockUpdate::Cause cause)
{
    switch (cause) {
    case BlockUpdate::Cause::None: return FileJob::Finding::None;
    case BlockUpdate::Cause::MapStale: return FileJob::Finding::Stale;
    case BlockUpdate::Cause::WrongBytes: return FileJob::Finding::WrongBytes;
    case BlockUpdate::Cause::MapMissing:
    case BlockUpdate::Cause::RangesRefused: return FileJob::Finding::NoBlockRoad;
    case BlockUpdate::Cause::Password:
    case BlockUpdate::Cause::Network:
    case BlockUpdate::Cause::Unreached: return FileJob::Finding::Fault;
    case BlockUpdate::Cause::Disk: return FileJob::Finding::Local;
    }
    return FileJob::Finding::None;
}

// Removes what stands at one of the launcher's own names, whatever it is, without following
// it anywhere: a link goes, not what it points to.
void removeOwnEntry(const QString &path)
{
    if (QFile::remove(path) || !QFileInfo::exists(path))
        return;
    const QFileInfo entry(path);
    if (entry.isDir() && !entry.isSymLink() && !entry.isJunction())
        QDir(path).removeRecursively();
    else
        QDir().rmdir(path); // a junction, or a link to a folder where the system wants it so
}

}

BlockFileJob::BlockFileJob(HttpEngine *engine, const Target &target, const QString &oldPath,
                           const TransferTiming &timing, std::shared_ptr<BlockRoads> roads, QObject *parent)
    : FileJob(parent)
    , engine(engine)
    , what(target)
    , oldPath(oldPath)
    , timing(timing)
    , roads(std::move(roads))
{
}

BlockFileJob::~BlockFileJob()
{
    drop();
}

QString BlockFileJob::partPathFor(const Target &target)
{
    return PartFile::assemblyPathFor(target.localPath());
}

void BlockFileJob::start()
{
    BlockUpdate::Source source;
    source.engine = engine;
    // The endpoint, credentials and trust included, as every Transfer's: the map and range
    // requests are held to the same server rules as a whole-file request.
    source.fileUrl = what.url;
    source.endpoint = what.endpoint;
    // The worker's rules for every request, not BlockUpdate's copy of their defaults.
    source.stallMs = timing.stallMs;
    source.rateWindowMs = timing.rateWindowMs;
    source.minBytesPerSecond = timing.minBytesPerSecond;
    BlockUpdate::Target target;
    target.size = what.size;
    target.md5 = what.md5;
    target.sha256 = what.sha256;
    target.blockMap = what.blockMap;
    target.blockMapSha256 = what.blockMapSha256;
    target.oldPath = oldPath;
    target.partPath = partPathFor(what);
    update.reset(new BlockUpdate(source, target));
    connect(update.get(), &BlockUpdate::progressed, this, &BlockFileJob::onProgressed);
    connect(update.get(), &BlockUpdate::scanProgressed, this, [this](qint64 scanned, qint64 total) {
        localRead = true;
        // The report crosses to the window's thread: a few a second draw the bar as well as
        // one per piece read would, whatever the piece's size.
        if (scanned < total && readReported.isValid() && readReported.elapsed() < ReadReportMs)
            return;
        readReported.start();
        emit readLocally(scanned, total);
    });
    connect(update.get(), &BlockUpdate::finished, this, &BlockFileJob::onEnded);
    qDebug().noquote() << "Downloader::BlockUpdate" << what.url.toDisplayString(QUrl::RemoveUserInfo);
    update->start();
}

void BlockFileJob::drop()
{
    flushing = false;
    if (update) {
        // Disconnected first: a job cancelled while it waits for nothing ends at once.
        update->disconnect(this);
        update->cancel();
        update.reset(); // waits for a scan or copy on its worker, which stops at the cancel
    }
}

void BlockFileJob::moveTo(const Target &source)
{
    what.url = source.url;
    what.endpoint = source.endpoint;
}

void BlockFileJob::onProgressed(qint64 nowTravelled, qint64 toTravel)
{
    const qint64 delta = nowTravelled - travelled;
    travelled = nowTravelled;
    if (delta > 0)
        emit progressed(delta);
    // Until the map is read the job does not know what it will cost, and the file's size
    // stands for it. The plan is known once the old copy was read, or once more is expected
    // than has travelled (a resume with no old copy left to read).
    if ((localRead || toTravel > nowTravelled) && toTravel != plannedBytes) {
        plannedBytes = toTravel;
        emit planned(toTravel);
    }
}

void BlockFileJob::onEnded(BlockUpdate::Outcome outcome)
{
    const QString reason = update->reason();
    found = findingOf(update->cause());
    qDebug().noquote() << "Downloader::BlockUpdateEnded" << what.dir + what.file << outcomeName(outcome)
                       << "travelled" << update->travelled() << "of" << what.size << "found locally"
                       << update->localBytes() << "requests" << update->requests() << reason;
    const BlockUpdate::Cause cause = update->cause();
    update.release()->deleteLater(); // its signal is still being delivered
    switch (outcome) {
    case BlockUpdate::Outcome::Done:
        roads->succeeded(what.localPath());
        place();
        return;
    case BlockUpdate::Outcome::WholeFile:
        fetchWhole();
        return;
    case BlockUpdate::Outcome::Failed:
        // A server that answered and failed counts against the road; one that could not be
        // reached, or a disk that failed, does not: the whole file would fare no better.
        if (cause == BlockUpdate::Cause::Network && roads->failed(what.localPath())) {
            qDebug().noquote() << "Downloader::BlockRoadClosed" << what.dir + what.file << "failed"
                               << BlockRoads::MaxFailures << "times: fetched whole";
            QFile::remove(partPathFor(what));
            fetchWhole();
            return;
        }
        emit ended(Outcome::Failed);
        return;
    case BlockUpdate::Outcome::Cancelled:
        emit ended(Outcome::Failed);
        return;
    }
}

// The part file was checked against the manifest's digests; it replaces the target as a
// whole-file transfer's does, once its bytes are on the disk. A multi-GiB flush runs in the
// flush queue, off this thread, so that the other transfers go on meanwhile.
void BlockFileJob::place()
{
    const QString part = partPathFor(what);
    const QString target = what.localPath();
    const auto replace = [part, target] {
        return Platform::entryKind(part) == Platform::PlainFile::Plain && PartFile::replaceTarget(part, target);
    };
    if (!flushes) {
        const bool plain = Platform::entryKind(part) == Platform::PlainFile::Plain;
        emit ended(plain && PartFile::commitFile(part, target) ? Outcome::Whole : Outcome::Failed);
        return;
    }
    flushing = true;
    flushes->flush(part, this, [this, replace](bool onDisk) {
        if (!flushing)
            return; // dropped meanwhile
        flushing = false;
        emit ended(onDisk && replace() ? Outcome::Whole : Outcome::Failed);
    });
    emit waitsForDisk();
}

// The file as a file without a map is fetched, by the Downloader. What the block update fetched
// did travel and stays counted; the file now costs that and its size.
void BlockFileJob::fetchWhole()
{
    if (plannedBytes >= 0 && what.size >= 0) {
        plannedBytes = travelled + what.size;
        emit planned(plannedBytes);
    }
    emit ended(Outcome::FetchWhole);
}

FileJob *BlockFileJobMaker::make(HttpEngine *engine, const FileJob::Target &target,
                                 const TransferTiming &timing, const ResumeState &, QObject *parent)
{
    // The manifest and its signature, and files whose size the manifest does not state, are
    // fetched whole; so is a file with nothing of it in the folder yet.
    if (target.wholeOnly || target.blockMap.isEmpty() || target.blockMapSha256.isEmpty() || !target.local.isEmpty()
        || target.size <= 0)
        return nullptr;
    const QString part = BlockFileJob::partPathFor(target);
    if (roads->closed(target.localPath())) {
        removeOwnEntry(part);
        return nullptr;
    }
    Platform::PlainFile partKind = Platform::plainFileKind(part, QString());
    if (partKind == Platform::PlainFile::Other) {
        qDebug().noquote() << "Downloader::BlockPartRemoved" << part << "is not a plain file of the game folder";
        removeOwnEntry(part);
        partKind = Platform::entryKind(part);
        if (partKind != Platform::PlainFile::Missing)
            return nullptr; // it stays in the way; the whole file has a part file of its own
    }
    // The old copy is read only when it is a file of the game folder itself: never through a
    // link to somewhere else, never a FIFO that would block the scan.
    const QString old = target.localPath();
    const bool oldUsable = Platform::plainFileKind(old, QString()) == Platform::PlainFile::Plain;
    if (!oldUsable && QFileInfo::exists(old))
        qDebug().noquote() << "Downloader::BlockOldCopyIgnored" << old << "is not a plain file of the game folder";
    if (!oldUsable && partKind != Platform::PlainFile::Plain)
        return nullptr;
    return new BlockFileJob(engine, target, oldUsable ? old : QString(), timing, roads, parent);
}
