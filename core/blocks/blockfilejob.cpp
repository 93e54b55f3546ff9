#include "core/blocks/blockfilejob.h"

#include "core/net/partfile.h"
#include "core/net/transfer.h"

#include <QDebug>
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

}

BlockFileJob::BlockFileJob(HttpEngine *engine, const Target &target, const TransferTiming &timing,
                           const ResumeState &resume, QObject *parent)
    : FileJob(parent)
    , engine(engine)
    , what(target)
    , timing(timing)
    , resume(resume)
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
    target.oldPath = what.localPath();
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
    if (update) {
        // Disconnected first: a job cancelled while it waits for nothing ends at once.
        update->disconnect(this);
        update->cancel();
        update.reset(); // waits for a scan or copy on its worker, which stops at the cancel
    }
    if (whole) {
        whole->disconnect(this);
        whole->drop();
        whole.reset();
    }
}

void BlockFileJob::moveTo(const Target &source)
{
    what.url = source.url;
    what.endpoint = source.endpoint;
    if (whole)
        whole->moveTo(source);
}

bool BlockFileJob::mixedSources() const
{
    return whole && whole->mixedSources();
}

qint64 BlockFileJob::received() const
{
    return travelled + (whole ? whole->received() : 0);
}

ResumeState BlockFileJob::resumeState() const
{
    return whole ? whole->resumeState() : resume;
}

bool BlockFileJob::answered() const
{
    return whole && whole->answered();
}

bool BlockFileJob::awaitingDisk() const
{
    return whole && whole->awaitingDisk();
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
    qDebug().noquote() << "Downloader::BlockUpdateEnded" << what.dir + what.file << outcomeName(outcome)
                       << "travelled" << update->travelled() << "of" << what.size << "found locally"
                       << update->localBytes() << "requests" << update->requests() << reason;
    switch (outcome) {
    case BlockUpdate::Outcome::Done:
        // The job checked the part file against the manifest's digests; it replaces the
        // target as a whole-file transfer's does, and if that fails it stays for a resume.
        emit ended(PartFile::commitFile(partPathFor(what), what.localPath()) ? Outcome::Whole : Outcome::Failed);
        return;
    case BlockUpdate::Outcome::WholeFile:
        fetchWhole();
        return;
    case BlockUpdate::Outcome::Failed:
    case BlockUpdate::Outcome::Cancelled:
        emit ended(Outcome::Failed);
        return;
    }
}

// The file as a file without a map is fetched. What the block update fetched did travel and
// stays counted; the file now costs that and its size.
void BlockFileJob::fetchWhole()
{
    update.release()->deleteLater(); // its signal is still being delivered
    whole.reset(new Transfer(engine, what, timing, resume));
    whole->setFlushQueue(flushes);
    connect(whole.get(), &FileJob::waitsForDisk, this, &FileJob::waitsForDisk);
    connect(whole.get(), &FileJob::progressed, this, &FileJob::progressed);
    connect(whole.get(), &FileJob::networkError, this, &FileJob::networkError);
    connect(whole.get(), &FileJob::answeredOver, this, &FileJob::answeredOver);
    connect(whole.get(), &FileJob::stalled, this, &FileJob::stalled);
    connect(whole.get(), &FileJob::retrying, this, &FileJob::retrying);
    connect(whole.get(), &FileJob::ended, this, &FileJob::ended);
    if (plannedBytes >= 0 && what.size >= 0) {
        plannedBytes = travelled + what.size;
        emit planned(plannedBytes);
    }
    whole->start();
}

FileJob *BlockFileJobMaker::make(HttpEngine *engine, const FileJob::Target &target,
                                 const TransferTiming &timing, const ResumeState &resume, QObject *parent)
{
    // The manifest and its signature, and files whose size the manifest does not state, are
    // fetched whole; so is a file with nothing of it in the folder yet.
    if (target.blockMap.isEmpty() || target.blockMapSha256.isEmpty() || !target.local.isEmpty() || target.size <= 0)
        return nullptr;
    if (!QFileInfo(target.localPath()).isFile() && !QFileInfo::exists(BlockFileJob::partPathFor(target)))
        return nullptr;
    return new BlockFileJob(engine, target, timing, resume, parent);
}
