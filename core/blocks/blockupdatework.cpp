#include "core/blocks/blockupdatework.h"

#include "core/blocks/blockscan.h"
#include "core/update/md5hash.h"

#include <QFile>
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
    const BlockPlan plan = BlockPlan::make(*map, scan);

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
    const BlockAssembler::Outcome copied = assembler->copyLocal(oldPath, plan, keepGoing);
    if (copied == BlockAssembler::Outcome::Cancelled)
        return Verdict::Cancelled;
    if (copied != BlockAssembler::Outcome::Done) {
        reason = assembler->errorString();
        return Verdict::Failed;
    }
    ranges = assembler->missing();
    return Verdict::Fetch;
}

bool BlockUpdateWork::conclude(const QString &md5)
{
    if (!assembler->finish())
        return false;
    if (md5.isEmpty())
        return true;
    QFile part(partPath);
    if (!part.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    Md5Hash hash;
    QByteArray buf(4 * 1024 * 1024, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        if (cancelled->load())
            return false;
        const qint64 n = part.read(buf.data(), buf.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        hash.addData(buf.constData(), n);
        total += n;
    }
    return total == map->fileLength && QString::fromLatin1(hash.result().toHex()) == md5;
}
