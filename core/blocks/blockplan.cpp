#include "core/blocks/blockplan.h"

BlockPlan BlockPlan::make(const BlockMap &map, const BlockScanResult &scan)
{
    BlockPlan plan;
    plan.fileLength = map.fileLength;
    for (qint64 b = 0; b < map.blockCount(); ++b) {
        const qint64 target = map.blockStart(b);
        const qint64 length = map.blockLength(b);
        const qint64 source = size_t(b) < scan.localOffset.size() ? scan.localOffset[size_t(b)] : -1;
        if (source < 0) {
            plan.fetchBytes += length;
            if (!plan.fetches.empty() && plan.fetches.back().offset + plan.fetches.back().length == target)
                plan.fetches.back().length += length;
            else
                plan.fetches.push_back({target, length});
            continue;
        }
        if (!plan.copies.empty()) {
            LocalCopy &last = plan.copies.back();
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
        if (!out.empty() && out.back().offset + out.back().length >= r.offset)
            out.back().length = qMax(out.back().offset + out.back().length, r.offset + r.length) - out.back().offset;
        else
            out.push_back(r);
    }
    return out;
}
