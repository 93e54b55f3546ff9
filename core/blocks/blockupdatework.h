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
// files. The network half (BlockUpdate) runs between prepare() and settle().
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
    std::vector<ByteRange> ranges; // to fetch, in file order
    qint64 localBytes = 0;         // found in the old copy
    QString reason;

    // Opens the part file, keeping what it already holds that matches the map, then scans the
    // old copy (when there is one) and writes every block it finds into the part file as it
    // goes, so the old copy is read once. Then decides: when what is neither in the part file
    // nor in the old copy is more than BlockPlan::WholeFileShare of the file, the whole file is
    // cheaper; otherwise ranges lists it, to be fetched before settle() runs.
    Verdict prepare(const ScanProgress &progress);

    // Verifies the spans that are whole in the part file and takes the whole-file digests on
    // the way (see BlockAssembler::settle). False when cancelled or the part file failed
    // (reason).
    bool settle();

    // Checks the complete part file against the map's SHA-256 and, when md5 is given (32
    // lower-case hexadecimal digits), against it too, reading only what was not already
    // digested. Closes it either way.
    bool conclude(const QString &md5);
};
