#pragma once

#include "core/blocks/blockassembler.h"
#include "core/blocks/blockmap.h"
#include "core/blocks/blockplan.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// The blocking half of a block update, meant for a worker thread: what reads and writes whole
// files. The network half (BlockUpdate) runs between prepare() and conclude().
struct BlockUpdateWork
{
    enum class Verdict {
        Fetch,     // ranges is what is still to fetch (possibly nothing)
        WholeFile, // fetching the rest would cost about as much as the whole file
        Cancelled,
        Failed,    // the part file could not be opened or written; reason says why
    };

    // Bytes of the old copy scanned and its size.
    using ScanProgress = std::function<void(qint64 scanned, qint64 total)>;

    const BlockMap *map = nullptr;
    QString oldPath;  // read only, never written
    QString partPath;
    std::atomic<bool> *cancelled = nullptr;

    std::unique_ptr<BlockAssembler> assembler;
    BlockPlan plan;
    std::vector<ByteRange> ranges; // to fetch, in file order
    qint64 localBytes = 0;         // found in the old copy
    QString reason;

    // Scans the old copy (when there is one), keeps what the part file already holds that
    // matches the map, and decides: when what is neither in the part file nor in the old copy
    // is more than BlockPlan::WholeFileShare of the file, the whole file is cheaper; otherwise
    // ranges lists it, to be fetched before copy() runs.
    Verdict prepare(const ScanProgress &progress);

    // Copies the old copy's blocks into the part file. Run after the fetch (or after a fetch
    // that was cut off), it completes the spans in file order, so each is verified and digested
    // as it is written and the part file is not read again; it is also what makes a cut-off
    // fetch's blocks count for a resume. False when cancelled or the part file failed (reason).
    bool copy();

    // Checks the complete part file against the map's SHA-256 and, when md5 is given (32
    // lower-case hexadecimal digits), against it too, reading only what was not already
    // digested. Closes it either way.
    bool conclude(const QString &md5);
};
