#include "core/blocks/blockupdatework.h"

#include "core/blocks/blockscan.h"

#include <QFileInfo>

BlockUpdateWork::Verdict BlockUpdateWork::prepare(const ScanProgress &progress)
{
    BlockScanResult scan;
    if (QFileInfo(oldPath).isFile()) {
        BlockScanner scanner(*map);
        const BlockScanner::Outcome outcome = scanner.scan(oldPath, &scan, [&](qint64 done, qint64 total) {
            if (progress)
                progress(done, total);
            return !cancelled->load();
        });
        if (outcome == BlockScanner::Outcome::Cancelled)
            return Verdict::Cancelled;
        // An old copy that cannot be read is no copy: what is found so far is not trusted.
        if (outcome != BlockScanner::Outcome::Done)
            scan = BlockScanResult();
    }
    scan.localOffset.resize(size_t(map->blockCount()), -1);
    localBytes = scan.foundBytes;
    plan = BlockPlan::make(*map, scan);

    assembler.reset(new BlockAssembler(*map, partPath));
    const auto keepGoing = [this](qint64, qint64) { return !cancelled->load(); };
    BlockAssembler::Outcome opened = assembler->open(keepGoing);
    if (opened == BlockAssembler::Outcome::Cancelled)
        return Verdict::Cancelled;
    if (opened != BlockAssembler::Outcome::Done) {
        reason = assembler->errorString();
        return Verdict::Failed;
    }
    // A resumed part file already holds some of what the old copy lacks.
    const qint64 toFetch = overlapBytes(plan.fetches, assembler->missing());
    if (map->fileLength > 0 && double(toFetch) / double(map->fileLength) > BlockPlan::WholeFileShare)
        return Verdict::WholeFile;
    // What neither the part file nor the old copy holds.
    std::vector<ByteRange> found;
    found.reserve(plan.copies.size());
    for (const LocalCopy &c : plan.copies)
        found.push_back({c.target, c.length});
    ranges = subtractedRanges(assembler->missing(), found);
    return Verdict::Fetch;
}

bool BlockUpdateWork::copy()
{
    const auto keepGoing = [this](qint64, qint64) { return !cancelled->load(); };
    const BlockAssembler::Outcome copied = assembler->copyLocal(oldPath, plan, keepGoing);
    if (copied == BlockAssembler::Outcome::Failed)
        reason = assembler->errorString();
    return copied == BlockAssembler::Outcome::Done;
}

bool BlockUpdateWork::conclude(const QString &md5)
{
    if (!assembler->finish())
        return false;
    return md5.isEmpty() || QString::fromLatin1(assembler->fileMd5().toHex()) == md5;
}
