// A block map as a server sends it, for a file of the length its header states: an accepted map's
// tables match its block and span counts and it encodes back to the same bytes; scanning a small
// local copy with it, and planning from that, stays within the file it describes.
#include "fuzz/fuzzcheck.h"

#include "core/blocks/blockmap.h"
#include "core/blocks/blockplan.h"
#include "core/blocks/blockscan.h"

#include <QDir>
#include <QtEndian>

namespace {

// A copy with zeros, a repeated pattern and noise: equal blocks and near misses.
const QString &oldCopy()
{
    static const QString path = [] {
        QByteArray bytes(3 * 4096, '\0');
        for (int i = 0; i < 4; ++i)
            bytes += QByteArray("pellwick-").repeated(512);
        quint32 state = 12345;
        for (int i = 0; i < 8192; ++i) {
            state = state * 1103515245 + 12345;
            bytes += char(state >> 24);
        }
        Fuzz::writeFile(QStringLiteral("old.bin"), bytes);
        return QDir(Fuzz::folder()).filePath(QStringLiteral("old.bin"));
    }();
    return path;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = Fuzz::bytes(data, size);
    const qint64 length = bytes.size() >= 32 ? qint64(qFromLittleEndian<quint64>(bytes.constData() + 24)) : 0;
    BlockMap map;
    if (parseBlockMap(bytes, length, QString(), &map) != BlockMapRead::Ok)
        return 0;
    FUZZ_CHECK(map.fileLength == length);
    FUZZ_CHECK(qint64(map.weak.size()) == map.blockCount());
    FUZZ_CHECK(qint64(map.strong.size()) == map.blockCount() * map.strongBytes);
    FUZZ_CHECK(qint64(map.spanMd5.size()) == map.spanCount() * BlockMap::SpanHashBytes);
    FUZZ_CHECK(BlockMap::encodedSize(map.fileLength, map.blockSize, map.spanBlocks, map.strongBytes) == bytes.size());
    FUZZ_CHECK(bytes.size() <= BlockMap::maxEncodedSize(length));
    FUZZ_CHECK(map.encode() == bytes);

    BlockScanResult scan;
    qint64 found = 0;
    const BlockScanner::Outcome outcome = BlockScanner(map).scan(oldCopy(), &scan, {}, [&](qint64 block, const char *) {
        FUZZ_CHECK(block >= 0 && block < map.blockCount());
        ++found;
        return true;
    });
    FUZZ_CHECK(outcome == BlockScanner::Outcome::Done);
    FUZZ_CHECK(found == scan.foundBlocks);
    FUZZ_CHECK(scan.foundBytes <= map.fileLength);
    const BlockPlan plan = BlockPlan::make(map, scan);
    qint64 covered = 0;
    for (const LocalCopy &c : plan.copies)
        covered += c.length;
    FUZZ_CHECK(covered == scan.foundBytes);
    FUZZ_CHECK(covered + plan.fetchBytes == map.fileLength);
    return 0;
}
