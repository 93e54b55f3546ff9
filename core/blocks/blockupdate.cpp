#include "core/blocks/blockupdate.h"

#include "core/blocks/blockupdatework.h"
#include "core/platform/allocatedsize.h"

#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QThread>

namespace {

// Fetched bytes are handed to the assembler in pieces of this size (a whole number of blocks
// for every block size the format allows), so memory per request stays at about a piece.
constexpr qint64 PutPiece = 1024 * 1024;

QUrl besideFile(const QUrl &fileUrl, const QString &name)
{
    QUrl url = fileUrl;
    const QString path = url.path(QUrl::FullyDecoded);
    url.setPath(path.left(path.lastIndexOf(QLatin1Char('/')) + 1) + name, QUrl::DecodedMode);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

}

struct BlockUpdate::Running
{
    std::vector<ByteRange> ranges;
    std::unique_ptr<RangeFetch> fetch;
    QByteArray pending;   // received, not yet handed to the assembler
    qint64 putOffset = 0; // where pending starts in the file
    qint64 counted = 0;   // of the fetch's travelled bytes, those in wire
};

BlockUpdate::BlockUpdate(const Source &source, const Target &target, const Tuning &tuning, QObject *parent)
    : QObject(parent)
    , source(source)
    , target(target)
    , tuning(tuning)
{
    qRegisterMetaType<BlockUpdate::Outcome>();
}

BlockUpdate::~BlockUpdate()
{
    // Setting both flags before the wait keeps late callbacks from acting and lets the worker
    // leave its loops early. The wait is needed because the task uses work, map and cancelled,
    // which are members of this object.
    ended = true;
    cancelled = true;
    stopAll();
    if (worker) {
        worker->wait();
        delete worker;
    }
}

void BlockUpdate::start()
{
    if (target.blockMap.isEmpty() || target.blockMapSha256.isEmpty()) {
        end(Outcome::WholeFile, Cause::None, QStringLiteral("the manifest names no block map"));
        return;
    }
    if (!QFileInfo(target.oldPath).isFile() && !QFileInfo::exists(target.partPath)) {
        end(Outcome::WholeFile, Cause::None, QStringLiteral("no local copy"));
        return;
    }
    fetchMap();
}

void BlockUpdate::cancel()
{
    cancelled = true;
    if (worker)
        return; // ends once the worker has seen it
    end(Outcome::Cancelled, Cause::None, QStringLiteral("cancelled"));
}

void BlockUpdate::fetchMap()
{
    RangeFetch::Request request;
    request.url = besideFile(source.fileUrl, target.blockMap);
    request.bound = qMin(BlockMap::maxEncodedSize(target.size), BlockMapStream::MaxMapBytes);
    request.stallMs = source.stallMs;
    request.rateWindowMs = source.rateWindowMs;
    request.minBytesPerSecond = source.minBytesPerSecond;
    request.endpoint = source.endpoint;
    mapFetch.reset(new RangeFetch(source.engine, request));
    mapStream.reset(new BlockMapStream(target.size, target.sha256, target.blockMapSha256));
    connect(mapFetch.get(), &RangeFetch::received, this, [this](const QByteArray &bytes) {
        wire += bytes.size();
        if (mapStream->feed(bytes) == BlockMapStream::State::Refused) {
            // Nothing more of it is read: a map that does not read is not the one named.
            end(Outcome::WholeFile, Cause::MapStale,
                QStringLiteral("the block map is refused: %1").arg(blockMapReadText(mapStream->error())));
            return;
        }
        emit progressed(wire, qMax(wire, expectedWire));
    });
    connect(mapFetch.get(), &RangeFetch::finished, this, &BlockUpdate::onMapFetched);
    ++requestCount;
    mapFetch->start();
}

void BlockUpdate::onMapFetched(RangeFetch::Result fetched)
{
    if (ended)
        return;
    RangeFetch *done = mapFetch.release();
    done->deleteLater();
    if (fetched == RangeFetch::Result::Cut) {
        end(Outcome::Failed, done->unreached() ? Cause::Unreached : Cause::Network,
            QStringLiteral("the block map did not arrive: ") + done->cause());
        return;
    }
    if (fetched != RangeFetch::Result::Whole) {
        if (done->status() == 401)
            end(Outcome::WholeFile, Cause::Password, QStringLiteral("the server wants a password for the block map"));
        else
            end(Outcome::WholeFile, Cause::MapMissing,
                QStringLiteral("the block map is missing or refused: ") + done->cause());
        return;
    }
    switch (mapStream->finish()) {
    case BlockMapStream::State::Done:
        break;
    case BlockMapStream::State::Stale:
        end(Outcome::WholeFile, Cause::MapStale, QStringLiteral("the block map is not the one the manifest names"));
        return;
    default:
        // The named map itself does not read: the release's, not the server's.
        end(Outcome::WholeFile, Cause::None,
            QStringLiteral("the block map is refused: %1").arg(blockMapReadText(mapStream->error())));
        return;
    }
    map = mapStream->take();
    mapStream.reset();
    expectedWire = wire;
    prepare();
}

void BlockUpdate::prepare()
{
    work.reset(new BlockUpdateWork);
    work->map = &map;
    work->oldPath = target.oldPath;
    work->partPath = target.partPath;
    work->cancelled = &cancelled;
    // Shared by the task and the finished handler, so it lives as long as either needs it. The
    // thread's finish orders the write before the read.
    auto verdict = std::make_shared<int>(int(BlockUpdateWork::Verdict::Failed));
    BlockUpdateWork *w = work.get();
    worker = QThread::create([this, w, verdict] {
        *verdict = int(w->prepare([this](qint64 scanned, qint64 total) {
            // The callback runs on the worker thread; the queued call moves the signal to this
            // object's thread.
            QMetaObject::invokeMethod(this, [this, scanned, total] { emit scanProgressed(scanned, total); },
                                      Qt::QueuedConnection);
        }));
    });
    connect(worker, &QThread::finished, this, [this, verdict] {
        worker->deleteLater();
        // Cleared before going on, because the next stage may start a worker of its own and
        // cancel() takes a set pointer to mean that a task is running.
        worker = nullptr;
        onPrepared(*verdict);
    });
    worker->start();
}

void BlockUpdate::onPrepared(int verdict)
{
    if (ended)
        return;
    if (cancelled) {
        end(Outcome::Cancelled, Cause::None, QStringLiteral("cancelled"));
        return;
    }
    switch (BlockUpdateWork::Verdict(verdict)) {
    case BlockUpdateWork::Verdict::Fetch:
        break;
    case BlockUpdateWork::Verdict::WholeFile:
        end(Outcome::WholeFile, Cause::None, QStringLiteral("most of the file would be fetched anyway"));
        return;
    case BlockUpdateWork::Verdict::Cancelled:
        end(Outcome::Cancelled, Cause::None, QStringLiteral("cancelled"));
        return;
    case BlockUpdateWork::Verdict::Failed:
        end(Outcome::Failed, Cause::Disk, QStringLiteral("the part file: %1").arg(work->reason));
        return;
    }
    foundLocally = work->localBytes;
    for (const ByteRange &r : requestRanges(work->ranges, tuning.mergeGap, tuning.maxRequest)) {
        queue.push_back(r);
        expectedWire += r.length;
    }
    emit progressed(wire, expectedWire);
    fetchMore();
}

void BlockUpdate::fetchMore()
{
    const int window = qMax(1, overHttp2 ? tuning.inFlightHttp2 : tuning.inFlight);
    while (!ended && !queue.empty() && int(running.size()) < window) {
        std::unique_ptr<Running> r(new Running);
        r->ranges.push_back(queue.front());
        queue.pop_front();
        qint64 bytes = r->ranges.front().length;
        const int most = singleRanges ? 1 : qMax(1, tuning.rangesPerRequest);
        while (!queue.empty() && int(r->ranges.size()) < most && bytes + queue.front().length <= tuning.maxGroupBytes
               && queue.front().offset > r->ranges.back().end()) {
            bytes += queue.front().length;
            r->ranges.push_back(queue.front());
            queue.pop_front();
        }
        r->putOffset = r->ranges.front().offset;
        RangeFetch::Request request;
        request.url = source.fileUrl;
        request.ranges = r->ranges;
        request.fileLength = map.fileLength;
        request.stallMs = source.stallMs;
        request.rateWindowMs = source.rateWindowMs;
        request.minBytesPerSecond = source.minBytesPerSecond;
        request.endpoint = source.endpoint;
        r->fetch.reset(new RangeFetch(source.engine, request));
        Running *raw = r.get();
        connect(raw->fetch.get(), &RangeFetch::receivedAt, this,
                [this, raw](qint64 offset, const QByteArray &bytes) { onRangeBytes(raw, offset, bytes); });
        connect(raw->fetch.get(), &RangeFetch::finished, this,
                [this, raw](RangeFetch::Result fetched) { onRangeEnded(raw, fetched); });
        running.push_back(std::move(r));
        ++requestCount;
        raw->fetch->start();
    }
    if (!ended && queue.empty() && running.empty())
        fetched();
}

void BlockUpdate::fetched()
{
    // Every span that is whole now is verified, and the whole-file digests taken on the way.
    BlockUpdateWork *w = work.get();
    onWorker([w] { return w->settle(); }, [this](bool ok) {
        if (!ok) {
            end(Outcome::Failed, Cause::Disk, QStringLiteral("the part file: %1").arg(work->reason));
            return;
        }
        if (!work->assembler->isComplete() && !refetched) {
            // A span that did not verify (a block of the old copy that matched its strong hash
            // by accident, or one that changed while it was scanned): fetched once more.
            refetched = true;
            for (const ByteRange &r : requestRanges(work->assembler->missing(), tuning.mergeGap, tuning.maxRequest)) {
                queue.push_back(r);
                expectedWire += r.length;
            }
            if (!queue.empty()) {
                emit progressed(wire, expectedWire);
                fetchMore();
                return;
            }
        }
        conclude();
    });
}

void BlockUpdate::onWorker(const std::function<bool()> &task, const std::function<void(bool)> &then)
{
    auto ok = std::make_shared<bool>(false);
    worker = QThread::create([task, ok] { *ok = task(); });
    connect(worker, &QThread::finished, this, [this, ok, then] {
        worker->deleteLater();
        worker = nullptr;
        if (ended)
            return;
        if (cancelled)
            end(Outcome::Cancelled, Cause::None, QStringLiteral("cancelled"));
        else
            then(*ok);
    });
    worker->start();
}

void BlockUpdate::onRangeBytes(Running *r, qint64 offset, const QByteArray &bytes)
{
    if (ended)
        return;
    // What travelled is the answer's whole body, part heads included.
    wire += r->fetch->travelled() - r->counted;
    r->counted = r->fetch->travelled();
    if (offset != r->putOffset + r->pending.size()) {
        // The next range of a request for several.
        if (!putHeld(r))
            return;
        r->putOffset = offset;
    }
    r->pending += bytes;
    emit progressed(wire, qMax(wire, expectedWire));
    putWhole(r, false);
}

bool BlockUpdate::putWhole(Running *r, bool last)
{
    while (!ended && (r->pending.size() >= PutPiece || (last && !r->pending.isEmpty()))) {
        const int n = int(qMin<qint64>(PutPiece, r->pending.size()));
        // Spans are verified after the fetch, off this thread (settle()).
        const BlockAssembler::Put put = work->assembler->putFetched(r->putOffset, r->pending.left(n), false);
        if (put == BlockAssembler::Put::Refused) {
            end(Outcome::WholeFile, Cause::WrongBytes, QStringLiteral("the server's bytes at %1 are not the ones the map describes")
                                        .arg(r->putOffset));
            return false;
        }
        if (put == BlockAssembler::Put::WriteFailed) {
            end(Outcome::Failed, Cause::Disk, QStringLiteral("the part file: %1").arg(work->assembler->errorString()));
            return false;
        }
        r->putOffset += n;
        r->pending.remove(0, n);
    }
    return !ended;
}

bool BlockUpdate::putHeld(Running *r)
{
    if (r->putOffset + r->pending.size() != map.fileLength)
        r->pending.truncate(int(r->pending.size() - r->pending.size() % map.blockSize));
    return putWhole(r, true);
}

void BlockUpdate::onRangeEnded(Running *r, RangeFetch::Result fetched)
{
    if (ended)
        return;
    wire += r->fetch->travelled() - r->counted;
    r->counted = r->fetch->travelled();
    if (fetched == RangeFetch::Result::Refused && r->fetch->severalRefused()) {
        // The server does not answer several ranges in one request as asked: what it did give
        // that reads as asked is kept, and its ranges are asked one to a request from now on.
        if (!putHeld(r))
            return;
        singleRanges = true;
        for (auto it = r->ranges.rbegin(); it != r->ranges.rend(); ++it)
            queue.push_front(*it);
        for (auto it = running.begin(); it != running.end(); ++it) {
            if (it->get() == r) {
                it->get()->fetch.release()->deleteLater();
                running.erase(it);
                break;
            }
        }
        emit progressed(wire, qMax(wire, expectedWire));
        fetchMore();
        return;
    }
    overHttp2 = overHttp2 || r->fetch->usedHttp2();
    if (fetched == RangeFetch::Result::Refused) {
        if (r->fetch->status() == 401)
            end(Outcome::WholeFile, Cause::Password, QStringLiteral("the server wants a password for a range"));
        else
            end(Outcome::WholeFile, Cause::RangesRefused,
                QStringLiteral("the server does not answer range requests as asked (status %1)").arg(r->fetch->status()));
        return;
    }
    if (fetched == RangeFetch::Result::Cut) {
        // What arrived in whole blocks is kept for the next attempt.
        if (!putHeld(r))
            return;
        // The old copy's blocks are in the part file already: the next attempt keeps every span
        // that is whole and verifies.
        end(Outcome::Failed, r->fetch->unreached() ? Cause::Unreached : Cause::Network,
            r->fetch->tooSlow() ? QStringLiteral("a range arrived too slowly")
                                : QStringLiteral("a range request was cut off"));
        return;
    }
    if (!putHeld(r))
        return;
    for (auto it = running.begin(); it != running.end(); ++it) {
        if (it->get() == r) {
            it->get()->fetch.release()->deleteLater();
            running.erase(it);
            break;
        }
    }
    fetchMore();
}

void BlockUpdate::conclude()
{
    if (!work->assembler->isComplete()) {
        end(Outcome::WholeFile, Cause::WrongBytes, QStringLiteral("the map's spans do not add up to the file"));
        return;
    }
    BlockUpdateWork *w = work.get();
    const QString md5 = target.md5;
    onWorker([w, md5] { return w->conclude(md5); }, [this](bool ok) {
        if (ok)
            end(Outcome::Done, Cause::None, QString());
        else
            end(Outcome::WholeFile, Cause::WrongBytes, QStringLiteral("the assembled file does not have the manifest's digests"));
    });
}

void BlockUpdate::stopAll()
{
    queue.clear();
    if (mapFetch) {
        mapFetch->disconnect(this);
        mapFetch.release()->deleteLater();
    }
    mapStream.reset();
    for (auto &r : running) {
        r->fetch->disconnect(this);
        r->fetch.release()->deleteLater();
    }
    running.clear();
}

void BlockUpdate::end(Outcome outcome, Cause cause, const QString &reason)
{
    if (ended)
        return;
    ended = true;
    stopAll();
    const qint64 held = work && work->assembler ? work->assembler->verifiedBytes() : 0;
    work.reset(); // closes the part file
    // What the part file holds is verified against the manifest's map: only a plan that is not
    // worth it, or bytes the map does not describe, make it of no further use. A server that
    // did not give its map leaves it for another one to continue.
    const bool serverAlone = cause == Cause::MapMissing || cause == Cause::MapStale || cause == Cause::Password;
    if (outcome == Outcome::WholeFile && !serverAlone)
        removePart();
    // Kept for a later attempt only while the rest of the file still fits: a part file kept on
    // a full disk would only keep it full.
    if (outcome == Outcome::Failed && !roomForRest(held))
        removePart();
    result = outcome;
    blame = cause;
    why = reason;
    emit finished(outcome);
}

bool BlockUpdate::roomForRest(qint64 held) const
{
    if (!QFileInfo::exists(target.partPath))
        return true;
    // The part file has its full length from the start; what it still needs of the disk is
    // what it does not take yet (all of it on a file system that allocates as it is extended).
    const qint64 taken = qMax(held, Platform::allocatedSize(target.partPath));
    const QStorageInfo disk(QFileInfo(target.partPath).absolutePath());
    return disk.isValid() && disk.bytesAvailable() >= target.size - taken;
}

void BlockUpdate::removePart()
{
    // Nothing in it is of use to a whole-file fetch, which has a part file of its own.
    if (QFileInfo::exists(target.partPath))
        QFile::remove(target.partPath);
}
