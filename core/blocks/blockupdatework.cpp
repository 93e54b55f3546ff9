#include "core/blocks/blockupdatework.h"

#include "core/digesttext.h"
#include "core/blocks/blockscan.h"
#include "core/platform/plainfile.h"

#include <QFileInfo>

BlockUpdateWork::Verdict BlockUpdateWork::prepare(const ScanProgress &progress)
{
    // Whatever was checked before, the assembler opens the part file only where nothing but a
    // plain file stands: a link planted meanwhile is removed, never written through.
    assembler.reset(new BlockAssembler(*map, partPath));
    const auto keepGoing = [this](qint64, qint64) { return !cancelled->load(); };
    BlockAssembler::Outcome opened = assembler->open(keepGoing);
    if (opened == BlockAssembler::Outcome::Cancelled)
        return Verdict::Cancelled;
    if (opened != BlockAssembler::Outcome::Done) {
        reason = assembler->errorString();
        return Verdict::Failed;
    }

    if (!oldPath.isEmpty() && Platform::entryKind(oldPath) == Platform::PlainFile::Plain) {
        BlockScanResult scan;
        BlockScanner scanner(*map);
        BlockAssembler *a = assembler.get();
        const BlockScanner::Outcome outcome = scanner.scan(
            oldPath, &scan,
            [&](qint64 done, qint64 total) {
                if (progress)
                    progress(done, total);
                return !cancelled->load();
            },
            [a](qint64 block, const char *data) { return a->putLocal(block, data); });
        if (outcome == BlockScanner::Outcome::Cancelled)
            return Verdict::Cancelled;
        if (outcome == BlockScanner::Outcome::Stopped || !assembler->flushLocal()) {
            reason = assembler->errorString();
            return Verdict::Failed;
        }
        // An old copy that cannot be read to its end still gave its blocks found so far: each
        // matched its strong hash and its span is verified before it counts.
        localBytes = scan.foundBytes;
    }

    ranges = assembler->missing();
    qint64 toFetch = 0;
    for (const ByteRange &r : ranges)
        toFetch += r.length;
    if (map->fileLength > 0 && double(toFetch) / double(map->fileLength) > BlockPlan::WholeFileShare)
        return Verdict::WholeFile;
    return Verdict::Fetch;
}

bool BlockUpdateWork::settle()
{
    const auto keepGoing = [this](qint64, qint64) { return !cancelled->load(); };
    const BlockAssembler::Outcome settled = assembler->settle(keepGoing);
    if (settled == BlockAssembler::Outcome::Failed)
        reason = assembler->errorString();
    // After a cancel this is false with reason left unset, so the caller has to check the flag
    // first.
    return settled == BlockAssembler::Outcome::Done;
}

bool BlockUpdateWork::conclude(const QString &md5)
{
    if (!assembler->finish())
        return false;
    return md5.isEmpty() || sameDigest(QString::fromLatin1(assembler->fileMd5().toHex()), md5);
}
