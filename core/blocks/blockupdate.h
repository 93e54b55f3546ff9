#pragma once

#include "core/blocks/blockmap.h"
#include "core/blocks/blockmapstream.h"
#include "core/blocks/blockplan.h"
#include "core/net/httpendpoint.h"
#include "core/net/rangefetch.h"

#include <QObject>
#include <QUrl>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class HttpEngine;
class QThread;
struct BlockUpdateWork;

// Brings one file up to date from an older local copy and the file's block map, over the same
// plain HTTP server that serves whole files: fetches the map (bounded, and refused unless it
// has the SHA-256 the manifest gives), scans the old copy on a worker thread, copies what it
// finds into the part file, fetches the rest with range requests (several ranges to a
// request, as nginx and most servers answer them; one to a request from a server that does
// not), and ends with a part file that holds the listed file (the map's SHA-256, which the
// manifest vouches for, and the manifest's MD5), ready to replace the target as any downloaded file does. It never writes the
// old copy nor the target.
//
// It ends in one of four ways: Done; WholeFile, when a block update is not the way for this file
// from this server (no old copy, a map missing, refused or lying, a server that ignores Range or
// answers another range, or more than BlockPlan::WholeFileShare to fetch) and the caller should
// fetch it whole as it would without a map, or ask another server; Failed, when the network or
// the disk failed it and a later attempt may do better (the part file keeps every span verified
// so far while the rest of the file still fits on the disk, and the next attempt fetches only
// what is still missing); Cancelled. cause() says which server's answer led there. The part file
// is removed on WholeFile unless the server alone was the cause (a map missing, stale or behind
// a password), since what it holds was verified against the manifest's map and another server
// may continue it. The part file must be a path of its own, not the part file of a whole-file
// transfer of the same target.
//
// The old copy is read once: the scan writes the blocks it finds into the part file as it goes.
// After the fetch, the spans are verified and both whole-file digests taken side by side on
// worker threads, each reading the part file once.
//
// Memory: the map (read as it arrives, never more than BlockMapStream::MaxMapBytes), about 22
// bytes per block for the scan, a few read buffers of some megabytes,
// and a bounded read buffer per request in flight, whatever the file's size.
class BlockUpdate : public QObject
{
    Q_OBJECT

public:
    enum class Outcome { Done, WholeFile, Failed, Cancelled };
    // Why it ended as it did, as far as the server it asked is concerned.
    enum class Cause {
        None,          // done, cancelled, or nothing the server did (no old copy, most changed,
                       // a map whose digest is the named one but that does not read)
        MapMissing,    // the server did not give the map (an error status, a body refused at its head)
        MapStale,      // the server's map is not the one the manifest names
        WrongBytes,    // the server's bytes are not the ones the named map describes
        RangesRefused, // the server ignores Range or answers another range
        Password,      // the server wants credentials for the map or a range
        Network,       // a connection cut, a stall, a trickle, a 5xx: the server answered and failed
        Unreached,     // no answer at all: the server refused or dropped the connection
        Disk,          // the part file could not be written
    };

    struct Source
    {
        HttpEngine *engine = nullptr;
        QUrl fileUrl; // the file's address; its map lies beside it
        // The server asked, its trust and credentials; without a base, fileUrl's scheme, host
        // and port, trusted by the system's CAs.
        HttpEndpoint endpoint;
        int stallMs = 5000;
        // A request whose bytes average less than minBytesPerSecond over a whole window is given
        // up as a stalled one is (the job fails and a later attempt resumes it).
        qint64 rateWindowMs = 60000;
        qint64 minBytesPerSecond = 256;
    };

    struct Target
    {
        qint64 size = 0;       // the manifest's "Size"
        QString md5;           // the manifest's digests of the new file
        QString sha256;
        QString blockMap;      // the map's name beside the file, and its SHA-256, from the manifest
        QString blockMapSha256;
        QString oldPath;       // the local (old) copy
        QString partPath;      // where the new file is assembled
    };

    struct Tuning
    {
        // Missing ranges this close together are fetched as one range, gap included (a part of
        // a multipart answer costs about a hundred bytes of head, a request far more).
        qint64 mergeGap = 4096;
        qint64 maxRequest = 64 * 1024 * 1024;
        // Ranges asked in one request (its Range header stays well inside the 8 KiB a stock
        // nginx takes for one header line), and the bytes they add up to at most, so that a few
        // large ranges still spread over the connections.
        int rangesPerRequest = 64;
        qint64 maxGroupBytes = 1024 * 1024;
        // Requests this job keeps asked at once: over HTTP/1.1 about the connections a server
        // is given, over HTTP/2 more, as streams are cheap. The engine's scheduler decides when
        // each goes on the wire (its clocks start then), within the server's limits.
        int inFlight = 6;
        int inFlightHttp2 = 24;
    };

    BlockUpdate(const Source &source, const Target &target, const Tuning &tuning, QObject *parent = nullptr);
    BlockUpdate(const Source &source, const Target &target, QObject *parent = nullptr)
        : BlockUpdate(source, target, Tuning(), parent) {}
    ~BlockUpdate() override;

    void start();
    // Ends at once with Cancelled; the part file keeps what was verified.
    void cancel();

    // Bytes that travelled (the map and every fetched body) and what the plan expects to
    // travel in all; the latter grows once the map is read and again once the plan is made.
    qint64 travelled() const { return wire; }
    qint64 toTravel() const { return expectedWire; }
    qint64 localBytes() const { return foundLocally; }
    int requests() const { return requestCount; }
    // Why the update ended as it did, for the log.
    QString reason() const { return why; }
    Outcome outcome() const { return result; }
    Cause cause() const { return blame; }

signals:
    void scanProgressed(qint64 scanned, qint64 total);
    void progressed(qint64 travelled, qint64 toTravel);
    void finished(BlockUpdate::Outcome outcome);

private:
    struct Running;

    void fetchMap();
    void onMapFetched(RangeFetch::Result fetched);
    void prepare();
    void onPrepared(int verdict);
    void fetchMore();
    void onRangeBytes(Running *running, qint64 offset, const QByteArray &bytes);
    // Hands on what a request holds in whole blocks, dropping a torn block at its end.
    bool putHeld(Running *running);
    void onRangeEnded(Running *running, RangeFetch::Result fetched);
    bool putWhole(Running *running, bool last);
    // Every queued range has arrived: the spans are verified, what did not verify is fetched
    // once more, then the part file is concluded.
    void fetched();
    void conclude();
    // Runs task on a worker thread, then then(its result) here, unless the job ended or was
    // cancelled meanwhile.
    void onWorker(const std::function<bool()> &task, const std::function<void(bool)> &then);
    void end(Outcome outcome, Cause cause, const QString &reason);
    void stopAll();
    void removePart();
    bool roomForRest(qint64 held) const;

    const Source source;
    const Target target;
    const Tuning tuning;
    BlockMap map;
    std::unique_ptr<BlockMapStream> mapStream;
    std::unique_ptr<RangeFetch> mapFetch;
    std::unique_ptr<BlockUpdateWork> work;
    QThread *worker = nullptr;
    std::atomic<bool> cancelled {false};
    std::deque<ByteRange> queue;
    std::vector<std::unique_ptr<Running>> running;
    qint64 wire = 0;
    qint64 expectedWire = 0;
    qint64 foundLocally = 0;
    int requestCount = 0;
    bool refetched = false; // the second round for spans that did not verify
    bool singleRanges = false; // the server does not answer several ranges in one request
    bool overHttp2 = false;
    bool ended = false;
    Outcome result = Outcome::Failed;
    Cause blame = Cause::None;
    QString why;
};

Q_DECLARE_METATYPE(BlockUpdate::Outcome)
