#pragma once

#include "core/blocks/blockmap.h"
#include "core/blocks/blockscan.h"
#include "core/net/byterange.h"

#include <vector>

// Bytes of the old copy that go to a place in the new file.
struct LocalCopy
{
    qint64 target = 0;
    qint64 source = 0;
    qint64 length = 0;
    bool operator==(const LocalCopy &o) const { return target == o.target && source == o.source && length == o.length; }
};

// What a block update does: the local copies and the ranges to fetch, each in file order.
// Neighbouring blocks are merged: one range per run of missing blocks, one read per run of
// blocks that lie one after another in the old copy too.
struct BlockPlan
{
    // Above this share of the file to fetch, a whole-file fetch costs about as much and is simpler.
    static constexpr double WholeFileShare = 0.6;

    std::vector<LocalCopy> copies;
    std::vector<ByteRange> fetches;
    qint64 fileLength = 0;
    qint64 fetchBytes = 0;

    double fetchShare() const { return fileLength > 0 ? double(fetchBytes) / double(fileLength) : 0.0; }
    bool worthIt() const { return fetchShare() <= WholeFileShare; }

    static BlockPlan make(const BlockMap &map, const BlockScanResult &scan);
};

// Merges ranges that touch or overlap; the input in file order.
std::vector<ByteRange> mergedRanges(const std::vector<ByteRange> &ranges);

// The requests that fetch ranges (in file order, not touching): neighbours whose gap is at most
// maxGap bytes are fetched as one range, gap included, since a request costs about as much as
// that many bytes (its head both ways, and the server's work per request); no request is made
// longer than maxRequest by a merge (a single range longer than that stays as it is).
std::vector<ByteRange> requestRanges(const std::vector<ByteRange> &ranges, qint64 maxGap, qint64 maxRequest);

// The parts of ranges that do not lie in minus; both in file order, not overlapping.
std::vector<ByteRange> subtractedRanges(const std::vector<ByteRange> &ranges, const std::vector<ByteRange> &minus);

// The bytes of ranges that also lie in within; both in file order, not overlapping.
qint64 overlapBytes(const std::vector<ByteRange> &ranges, const std::vector<ByteRange> &within);
