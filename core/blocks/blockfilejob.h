#pragma once

#include "core/blocks/blockupdate.h"
#include "core/net/filejob.h"

#include <QElapsedTimer>

#include <memory>

class Transfer;

// A queued file that has a block map and an older local copy, brought up to date by a
// BlockUpdate as one of the Downloader's jobs. When the block update is not the way for the
// file (no usable map, a server that ignores Range, most of the file changed) it is fetched
// whole by a Transfer, exactly as a file without a map. A finished block update replaces the
// target as a finished Transfer does; one that failed keeps its verified part file, which the
// next attempt continues. What it shows as done and reports as progress is the bytes that
// travelled, and once the plan is made, the bytes the file will cost in all.
class BlockFileJob : public FileJob
{
    Q_OBJECT

public:
    BlockFileJob(HttpEngine *engine, const Target &target, const TransferTiming &timing,
                 const ResumeState &resume, QObject *parent = nullptr);
    ~BlockFileJob() override;

    void start() override;
    void drop() override;
    // The next request goes to source's server: the whole-file fetch, when it runs, and a
    // later attempt's map and ranges (a block update under way keeps the server it began on).
    void moveTo(const Target &source) override;
    bool mixedSources() const override;
    const Target &target() const override { return what; }
    qint64 received() const override;
    ResumeState resumeState() const override;
    bool answered() const override;
    bool awaitingDisk() const override;

    // Where the block update assembles the new file.
    static QString partPathFor(const Target &target);

private:
    void onProgressed(qint64 travelled, qint64 toTravel);
    void onEnded(BlockUpdate::Outcome outcome);
    void fetchWhole();

    HttpEngine *engine;
    Target what; // its source changes when the router moves it
    const TransferTiming timing;
    const ResumeState resume; // an earlier Transfer's, handed on to the whole-file fallback
    std::unique_ptr<BlockUpdate> update;
    std::unique_ptr<Transfer> whole;
    qint64 travelled = 0;   // by the block update
    qint64 plannedBytes = -1; // last reported as planned; -1 before the plan
    bool localRead = false;   // the old copy's scan has reported
    QElapsedTimer readReported; // since the last report of the scan passed on
};

// Makes a BlockFileJob for a game file whose manifest entry names a block map and states its
// size, and whose old copy (or a part file a block update left) is in the game folder.
class BlockFileJobMaker : public FileJobMaker
{
public:
    FileJob *make(HttpEngine *engine, const FileJob::Target &target, const TransferTiming &timing,
                  const ResumeState &resume, QObject *parent) override;
};
