#include "core/blocks/blockscan.h"

#include "core/blocks/rollingsum.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace {

// Offsets rolled ahead at a time where nothing matches.
constexpr qint64 RollAhead = 64;

}

BlockScanner::BlockScanner(const BlockMap &map) : map(map), fullBlocks(map.fileLength / map.blockSize)
{
    index.reserve(size_t(fullBlocks));
    for (qint64 i = 0; i < fullBlocks; ++i)
        index.push_back({map.weak[size_t(i)], quint32(i)});
    const int strongBytes = map.strongBytes;
    std::sort(index.begin(), index.end(), [&map, strongBytes](const Entry &a, const Entry &b) {
        if (a.weak != b.weak)
            return a.weak < b.weak;
        const int c = std::memcmp(map.strongOf(a.block), map.strongOf(b.block), size_t(strongBytes));
        return c != 0 ? c < 0 : a.block < b.block;
    });

    bucket.assign(65537, 0);
    for (const Entry &e : index)
        ++bucket[(e.weak >> 16) + 1];
    for (size_t v = 1; v < bucket.size(); ++v)
        bucket[v] += bucket[v - 1];

    // About 16 bits per block, two bits of one word per block: most offsets of a changed region
    // are turned away by one word read, before the index is touched.
    quint64 bits = 1 << 16;
    while (bits < quint64(fullBlocks) * 16 && bits < (quint64(1) << 28))
        bits <<= 1;
    filterMask = quint32(bits - 1);
    filter.assign(size_t(bits / 64), 0);
    for (const Entry &e : index)
        filter[(e.weak & filterMask) >> 6] |= filterBits(e.weak);

    // Blocks with the same content are found together: the scan jumps past what it matched.
    sameNext.resize(size_t(map.blockCount()));
    for (size_t i = 0; i < sameNext.size(); ++i)
        sameNext[i] = quint32(i);
    for (size_t k = 0; k < index.size();) {
        size_t end = k + 1;
        while (end < index.size() && index[end].weak == index[k].weak
               && std::memcmp(map.strongOf(index[end].block), map.strongOf(index[k].block), size_t(strongBytes)) == 0)
            ++end;
        for (size_t j = k; j < end; ++j)
            sameNext[index[j].block] = index[j + 1 < end ? j + 1 : k].block;
        k = end;
    }
}

bool BlockScanner::strongMatches(const char *data, qint64 length, qint64 block, QByteArray *hash)
{
    if (hash->isEmpty()) {
        hash->resize(16);
        if (!md5.digest(data, length, hash->data()))
            hash->fill('\0'); // matches no block whose hash is not all zeros
    }
    return std::memcmp(hash->constData(), map.strongOf(block), size_t(map.strongBytes)) == 0;
}

bool BlockScanner::mark(qint64 block, qint64 offset, const char *data, BlockScanResult *result)
{
    qint64 b = block;
    bool go = true;
    do {
        if (result->localOffset[size_t(b)] < 0) {
            result->localOffset[size_t(b)] = offset;
            ++result->foundBlocks;
            result->foundBytes += map.blockLength(b);
            if (found && !found(b, data))
                go = false;
        }
        b = sameNext[size_t(b)];
    } while (b != block);
    return go;
}

BlockScanner::Outcome BlockScanner::scan(const QString &localPath, BlockScanResult *result, const Progress &progress,
                                         const Found &foundBlock)
{
    found = foundBlock;
    *result = BlockScanResult();
    const qint64 blocks = map.blockCount();
    result->localOffset.assign(size_t(blocks), -1);
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return Outcome::ReadFailed;
    const qint64 total = file.size();
    if (blocks == 0)
        return Outcome::Done;

    const qint64 bs = map.blockSize;
    const qint64 tail = blocks > fullBlocks ? fullBlocks : -1; // the short last block, if any
    const RollingSum::Window window(bs);

    // buf holds the copy's bytes [bufStart, bufStart + bufLen).
    const qint64 capacity = ReadPiece + 2 * bs;
    QByteArray storage(int(capacity), Qt::Uninitialized);
    char *buf = storage.data();
    qint64 bufStart = 0;
    qint64 bufLen = 0;
    bool atEnd = false;
    Outcome stop = Outcome::Done;
    // Whether bytes [p, p + need) are in the buffer, reading on when they are not; false at
    // the end of the copy or when the scan must stop (stop says why).
    auto have = [&](qint64 p, qint64 need) {
        if (p + need <= bufStart + bufLen)
            return true;
        if (atEnd || stop != Outcome::Done)
            return false;
        const qint64 keep = bufStart + bufLen - p;
        std::memmove(buf, buf + (p - bufStart), size_t(keep));
        bufStart = p;
        bufLen = keep;
        while (bufLen < capacity) {
            const qint64 n = file.read(buf + bufLen, capacity - bufLen);
            if (n < 0) {
                stop = Outcome::ReadFailed;
                return false;
            }
            if (n == 0) {
                atEnd = true;
                break;
            }
            bufLen += n;
        }
        if (progress && !progress(bufStart + bufLen, total)) {
            stop = Outcome::Cancelled;
            return false;
        }
        return p + need <= bufStart + bufLen;
    };

    qint64 p = 0;
    qint64 expected = -1; // the block that follows the last match in the map
    bool haveSum = false;
    quint64 sum = 0;
    for (;;) {
        if (expected >= 0) {
            // Blocks that follow each other in both files: one strong hash, no rolling.
            const qint64 length = map.blockLength(expected);
            QByteArray hash;
            if (have(p, length) && strongMatches(buf + (p - bufStart), length, expected, &hash)) {
                if (!mark(expected, p, buf + (p - bufStart), result))
                    return Outcome::Stopped;
                p += length;
                expected = expected + 1 < blocks ? expected + 1 : -1;
                haveSum = false;
                continue;
            }
            expected = -1;
        }
        if (!have(p, bs))
            break;
        const uchar *window0 = reinterpret_cast<const uchar *>(buf + (p - bufStart));
        if (!haveSum) {
            sum = window.sum(window0);
            haveSum = true;
        }
        const quint32 weak = RollingSum::weakOf(sum);
        if (mayHold(weak)) {
            QByteArray hash;
            qint64 chosen = -1;
            const quint32 top = weak >> 16;
            for (quint32 k = bucket[top]; k < bucket[top + 1]; ++k) {
                if (index[k].weak != weak)
                    continue;
                const qint64 block = index[k].block;
                if (!strongMatches(buf + (p - bufStart), bs, block, &hash))
                    continue;
                if (!mark(block, p, buf + (p - bufStart), result))
                    return Outcome::Stopped;
                // Of several equal blocks, follow one whose successor is still missing.
                const bool nextMissing = block + 1 < blocks && result->localOffset[size_t(block + 1)] < 0;
                if (chosen < 0 || nextMissing)
                    chosen = block;
            }
            if (chosen >= 0) {
                expected = chosen + 1 < blocks ? chosen + 1 : -1;
                p += bs;
                haveSum = false;
                continue;
            }
        }
        if (!have(p, bs + 1))
            break;
        // Nothing matched here: the sums of the next offsets are rolled first and looked up in
        // the filter after, so the lookups do not wait for each other (a 2 GiB file's filter no
        // longer fits the core's cache). The scan goes on at the first offset the filter lets
        // through, or after the batch.
        const uchar *at = reinterpret_cast<const uchar *>(buf + (p - bufStart));
        const qint64 ahead = qMin<qint64>(RollAhead, bufStart + bufLen - p - bs);
        quint64 sums[RollAhead];
        quint64 rolled = sum;
        for (qint64 j = 0; j < ahead; ++j) {
            rolled = window.roll(rolled, at[j], at[j + bs]);
            sums[j] = rolled;
        }
        qint64 j = 0;
        while (j + 1 < ahead) {
            if (mayHold(RollingSum::weakOf(sums[j])))
                break;
            ++j;
        }
        sum = sums[j];
        p += j + 1;
    }
    if (stop != Outcome::Done)
        return stop;

    // The short last block is only looked for after its predecessor (above) and at the very
    // end of the copy: a rolling window of its length would cost a second pass.
    if (tail >= 0 && result->localOffset[size_t(tail)] < 0) {
        const qint64 length = map.blockLength(tail);
        if (total >= length && file.seek(total - length)) {
            QByteArray bytes = file.read(length);
            QByteArray hash;
            if (bytes.size() == length && strongMatches(bytes.constData(), length, tail, &hash)
                && !mark(tail, total - length, bytes.constData(), result))
                return Outcome::Stopped;
        }
    }
    return Outcome::Done;
}
