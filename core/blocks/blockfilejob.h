#pragma once

#include "core/blocks/blockroads.h"
#include "core/blocks/blockupdate.h"
#include "core/net/filejob.h"

#include <QElapsedTimer>

#include <memory>

// A queued file that has a block map and an older local copy, brought up to date by a
// BlockUpdate as one of the Downloader's jobs, from the server it was given. When the block
// update is not the way for the file (no usable map, a server that ignores Range, most of the
// file changed, a road that keeps failing) it ends with FetchWhole, and the Downloader asks the
// file whole as it would a file without a map; finding() tells the Downloader's router what
// the server did, so that a stale, wrong or failing mirror is left for another server. A
// finished block update waits for the disk in the Downloader's flush queue and then replaces
// the target as a finished Transfer does; one that failed keeps its verified part file, which
// the next attempt continues. What it shows as done and reports as progress is the bytes that
// travelled, and once the plan is made, the bytes the file will cost in all.
class BlockFileJob : public FileJob
{
    Q_OBJECT

public:
    // oldPath: the old copy to read, empty for none; roads: the record of this start's block
    // roads, shared by every job of the Downloader.
    BlockFileJob(HttpEngine *engine, const Target &target, const QString &oldPath,
                 const TransferTiming &timing, std::shared_ptr<BlockRoads> roads, QObject *parent = nullptr);
    ~BlockFileJob() override;

    void start() override;
    void drop() override;
    // The next attempt's map and ranges go to source's server (a block update under way keeps
    // the server it began on); the whole-file fetch, when it is the way, is the Downloader's.
    void moveTo(const Target &source) override;
    const Target &target() const override { return what; }
    qint64 received() const override { return travelled; }
    bool answered() const override { return false; }
    bool awaitingDisk() const override { return flushing; }
    Finding finding() const override { return found; }

    // Where the block update assembles the new file.
    static QString partPathFor(const Target &target);

private:
    void onProgressed(qint64 travelled, qint64 toTravel);
    void onEnded(BlockUpdate::Outcome outcome);
    void place();
    void fetchWhole();

    HttpEngine *engine;
    Target what; // its source changes when the router moves it
    const QString oldPath;
    const TransferTiming timing;
    const std::shared_ptr<BlockRoads> roads;
    std::unique_ptr<BlockUpdate> update;
    qint64 travelled = 0;   // by the block update
    qint64 plannedBytes = -1; // last reported as planned; -1 before the plan
    bool localRead = false;   // the old copy's scan has reported
    bool flushing = false;
    Finding found = Finding::None;
    QElapsedTimer readReported; // since the last report of the scan passed on
};

// Makes a BlockFileJob for a game file whose manifest entry names a block map and states its
// size, and whose old copy (or a part file a block update left) is a plain file in the game
// folder. What stands in the part file's place and is not a plain file (a link, a folder, a
// FIFO) is the launcher's own name and is removed; an old copy that is not a plain file inside
// the folder is never read, and without a part file the file is fetched whole.
class BlockFileJobMaker : public FileJobMaker
{
public:
    FileJob *make(HttpEngine *engine, const FileJob::Target &target, const TransferTiming &timing,
                  const ResumeState &resume, QObject *parent) override;

private:
    std::shared_ptr<BlockRoads> roads = std::make_shared<BlockRoads>();
};
