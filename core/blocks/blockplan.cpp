/*
 * Turns the result of a scan into local copies and byte ranges to fetch, and does the arithmetic
 * on such ranges. BlockPlan::make sorts each block of the map into one of the two lists, and the
 * other functions merge, join, measure or subtract ranges. They all work in one forward pass that
 * looks only at the latest output or a moving index, so their input must be in file order.
 */
#include "core/blocks/blockplan.h"

BlockPlan BlockPlan::make(const BlockMap &map, const BlockScanResult &scan)
{
    BlockPlan plan;
    plan.fileLength = map.fileLength;
    for (qint64 b = 0; b < map.blockCount(); ++b) {
        const qint64 target = map.blockStart(b);
        const qint64 length = map.blockLength(b);
        // A block the scan has no entry for counts as missing, so an empty scan result fetches the
        // whole file.
        const qint64 source = size_t(b) < scan.localOffset.size() ? scan.localOffset[size_t(b)] : -1;
        if (source < 0) {
            plan.fetchBytes += length;
            // Blocks come in ascending order, so only the last range can touch this one.
            if (!plan.fetches.empty() && plan.fetches.back().offset + plan.fetches.back().length == target)
                plan.fetches.back().length += length;
            else
                plan.fetches.push_back({target, length});
            continue;
        }
        if (!plan.copies.empty()) {
            LocalCopy &last = plan.copies.back();
            // Both sides must continue. With 4096-byte blocks, sources 100 and 4196 become one
            // copy, while 100 and 9000 stay two although their targets touch.
            if (last.target + last.length == target && last.source + last.length == source) {
                last.length += length;
                continue;
            }
        }
        plan.copies.push_back({target, source, length});
    }
    return plan;
}

std::vector<ByteRange> mergedRanges(const std::vector<ByteRange> &ranges)
{
    std::vector<ByteRange> out;
    for (const ByteRange &r : ranges) {
        if (r.length <= 0)
            continue;
        // The larger end wins, so a range inside the previous one does not shorten it: {0, 100}
        // and {20, 30} give {0, 100}.
        if (!out.empty() && out.back().offset + out.back().length >= r.offset)
            out.back().length = qMax(out.back().offset + out.back().length, r.offset + r.length) - out.back().offset;
        else
            out.push_back(r);
    }
    return out;
}

std::vector<ByteRange> requestRanges(const std::vector<ByteRange> &ranges, qint64 maxGap, qint64 maxRequest)
{
    std::vector<ByteRange> out;
    for (const ByteRange &r : ranges) {
        if (r.length <= 0)
            continue;
        if (!out.empty()) {
            ByteRange &last = out.back();
            const qint64 gap = r.offset - (last.offset + last.length);
            const qint64 merged = r.offset + r.length - last.offset;
            // With maxGap 50, {0, 100} and {130, 20} have a gap of 30 and become {0, 150},
            // provided maxRequest is at least 150.
            if (gap <= maxGap && merged <= maxRequest) {
                last.length = merged;
                continue;
            }
        }
        out.push_back(r);
    }
    return out;
}

qint64 overlapBytes(const std::vector<ByteRange> &ranges, const std::vector<ByteRange> &within)
{
    qint64 bytes = 0;
    size_t j = 0;
    for (const ByteRange &r : ranges) {
        const qint64 end = r.offset + r.length;
        while (j < within.size() && within[j].offset + within[j].length <= r.offset)
            ++j;
        // k runs ahead while j stays, because one range of within can reach into several of
        // ranges. What j has passed ends before r and cannot meet a later range either.
        for (size_t k = j; k < within.size() && within[k].offset < end; ++k)
            bytes += qMin(end, within[k].offset + within[k].length) - qMax(r.offset, within[k].offset);
    }
    return bytes;
}

std::vector<ByteRange> subtractedRanges(const std::vector<ByteRange> &ranges, const std::vector<ByteRange> &minus)
{
    std::vector<ByteRange> out;
    size_t j = 0;
    for (const ByteRange &r : ranges) {
        const qint64 end = r.offset + r.length;
        qint64 at = r.offset;
        while (j < minus.size() && minus[j].offset + minus[j].length <= at)
            ++j;
        for (size_t k = j; k < minus.size() && minus[k].offset < end; ++k) {
            if (minus[k].offset > at)
                out.push_back({at, minus[k].offset - at});
            // at is the first byte not yet decided. {0, 100} minus {20, 10} and {50, 100} gives
            // {0, 20} and {30, 20}; at then stands at 150, past the end, so no rest is added.
            at = qMax(at, minus[k].offset + minus[k].length);
        }
        if (at < end)
            out.push_back({at, end - at});
    }
    return out;
}
