#include "core/blocks/blockscan.h"

#include "core/blocks/rollingsum.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace {

// Offsets rolled ahead at a time where nothing matches.
constexpr qint64 RollAhead = 64;
// Bytes handed to found between two progress reports while one group is recorded: a group can
// hold every block of the file (a file of zeros), and a cancel must not wait for all of them.
constexpr qint64 ReportEveryBytes = 1024 * 1024;

}

BlockScanner::BlockScanner(const BlockMap &map) : map(map), fullBlocks(map.fileLength / map.blockSize)
{
    struct Entry
    {
        quint32 weak;
        quint32 block;
    };
    std::vector<Entry> index;
    index.reserve(size_t(fullBlocks));
    for (qint64 i = 0; i < fullBlocks; ++i)
        index.push_back({map.weak[size_t(i)], quint32(i)});
    const size_t strongBytes = size_t(map.strongBytes);
    std::sort(index.begin(), index.end(), [&map, strongBytes](const Entry &a, const Entry &b) {
        if (a.weak != b.weak)
            return a.weak < b.weak;
        const int c = std::memcmp(map.strongOf(a.block), map.strongOf(b.block), strongBytes);
        return c != 0 ? c < 0 : a.block < b.block;
    });

    // Blocks with the same content are one group: found once, all of them at the same place.
    members.reserve(index.size());
    groupOf.resize(index.size());
    for (size_t k = 0; k < index.size();) {
        size_t end = k + 1;
        while (end < index.size() && index[end].weak == index[k].weak
               && std::memcmp(map.strongOf(index[end].block), map.strongOf(index[k].block), strongBytes) == 0)
            ++end;
        const quint32 g = quint32(groups.size());
        groups.push_back({index[k].weak, quint32(members.size()), quint32(end - k), 0, false});
        for (size_t j = k; j < end; ++j) {
            groupOf[index[j].block] = g;
            members.push_back(index[j].block);
        }
        k = end;
    }

    bucket.assign(65537, 0);
    for (const Group &g : groups)
        ++bucket[(g.weak >> 16) + 1];
    for (size_t v = 1; v < bucket.size(); ++v)
        bucket[v] += bucket[v - 1];

    // About 16 bits per block, two bits of one word per block: most offsets of a changed region
    // are turned away by one word read, before the index is touched.
    quint64 bits = 1 << 16;
    while (bits < quint64(groups.size()) * 16 && bits < (quint64(1) << 28))
        bits <<= 1;
    filterMask = quint32(bits - 1);
    filter.assign(size_t(bits / 64), 0);
    for (const Group &g : groups)
        filter[(g.weak & filterMask) >> 6] |= filterBits(g.weak);
}

void BlockScanner::groupsOf(quint32 weak, size_t *begin, size_t *end) const
{
    const quint32 top = weak >> 16;
    const auto first = groups.begin() + bucket[top];
    const auto last = groups.begin() + bucket[top + 1];
    const auto from = std::lower_bound(first, last, weak, [](const Group &g, quint32 w) { return g.weak < w; });
    const auto to = std::upper_bound(from, last, weak, [](quint32 w, const Group &g) { return w < g.weak; });
    *begin = size_t(from - groups.begin());
    *end = size_t(to - groups.begin());
}

qint64 BlockScanner::groupWith(size_t begin, size_t end, const char *hash) const
{
    // However many blocks a map gives one weak sum, one lookup by their strong hashes.
    const size_t strongBytes = size_t(map.strongBytes);
    while (begin < end) {
        const size_t mid = begin + (end - begin) / 2;
        const int c = std::memcmp(strongOfGroup(mid), hash, strongBytes);
        if (c == 0)
            return qint64(mid);
        if (c < 0)
            begin = mid + 1;
        else
            end = mid;
    }
    return -1;
}

void BlockScanner::strongHash(const char *data, qint64 length, char *hash, BlockScanResult *result)
{
    ++result->strongHashes;
    if (!md5.digestOf(data, length, hash))
        std::memset(hash, 0, 16); // matches no block whose hash is not all zeros
}

bool BlockScanner::markBlock(qint64 block, qint64 offset, const char *data, BlockScanResult *result)
{
    if (result->localOffset[size_t(block)] >= 0)
        return true;
    result->localOffset[size_t(block)] = offset;
    ++result->foundBlocks;
    result->foundBytes += map.blockLength(block);
    if (found && !found(block, data)) {
        stop = Outcome::Stopped;
        return false;
    }
    return true;
}

bool BlockScanner::markGroup(size_t group, qint64 offset, const char *data, BlockScanResult *result)
{
    Group &g = groups[group];
    if (g.found)
        return true;
    g.found = true;
    qint64 handed = 0;
    for (quint32 i = 0; i < g.count; ++i) {
        if (!markBlock(members[g.first + i], offset, data, result))
            return false;
        handed += map.blockSize;
        if (handed >= ReportEveryBytes && i + 1 < g.count) {
            handed = 0;
            if (progress && !progress(scanned, total)) {
                stop = Outcome::Cancelled;
                return false;
            }
        }
    }
    return true;
}

qint64 BlockScanner::followed(size_t group, const BlockScanResult &result)
{
    // Successors only ever become found: the cursor moves on once past each member, so choosing
    // costs the group's size once over the whole scan, not per match.
    Group &g = groups[group];
    const qint64 blocks = map.blockCount();
    while (g.cursor < g.count) {
        const qint64 b = members[g.first + g.cursor];
        if (b + 1 < blocks && result.localOffset[size_t(b + 1)] < 0)
            return b;
        ++g.cursor;
    }
    return members[g.first];
}

BlockScanner::Outcome BlockScanner::scan(const QString &localPath, BlockScanResult *result, const Progress &progressFn,
                                         const Found &foundBlock)
{
    found = foundBlock;
    progress = progressFn;
    stop = Outcome::Done;
    scanned = 0;
    for (Group &g : groups) {
        g.found = false;
        g.cursor = 0;
    }
    *result = BlockScanResult();
    const qint64 blocks = map.blockCount();
    result->localOffset.assign(size_t(blocks), -1);
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return Outcome::ReadFailed;
    total = file.size();
    if (blocks == 0)
        return Outcome::Done;

    const qint64 bs = map.blockSize;
    const size_t strongBytes = size_t(map.strongBytes);
    const qint64 tail = blocks > fullBlocks ? fullBlocks : -1; // the short last block, if any
    const RollingSum::Window window(bs);

    // buf holds the copy's bytes [bufStart, bufStart + bufLen).
    const qint64 capacity = ReadPiece + 2 * bs;
    QByteArray storage(int(capacity), Qt::Uninitialized);
    char *buf = storage.data();
    qint64 bufStart = 0;
    qint64 bufLen = 0;
    bool atEnd = false;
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
        scanned = bufStart + bufLen;
        if (progress && !progress(scanned, total)) {
            stop = Outcome::Cancelled;
            return false;
        }
        return p + need <= bufStart + bufLen;
    };

    // Strong hashes that confirm nothing are paid from this credit, in bytes hashed; scanning
    // earns it back at one byte per byte, up to a ceiling, so no map can make the scan hash
    // more than about twice the copy, and no piece of it takes much longer than another.
    const qint64 maxCredit = MissedHashCredit * bs;
    qint64 credit = maxCredit;
    auto earn = [&](qint64 bytes) { credit = qMin(credit + bytes, maxCredit); };

    char hash[16];
    qint64 hashAt = -1; // the offset whose full window's MD5 is in hash
    // Sums of the windows at [batchFrom, batchFrom + batchCount), rolled ahead.
    quint64 sums[RollAhead];
    qint64 batchFrom = 0;
    qint64 batchCount = 0;

    qint64 p = 0;
    qint64 expected = -1; // the block that follows the last match in the map
    bool haveSum = false;
    quint64 sum = 0;
    while (result->foundBlocks < blocks) {
        if (expected >= 0) {
            // Blocks that follow each other in both files: one strong hash, no rolling.
            const qint64 length = map.blockLength(expected);
            if (have(p, length)) {
                const char *at = buf + (p - bufStart);
                char shortHash[16];
                const char *h = hash;
                if (length == bs) {
                    if (hashAt != p)
                        strongHash(at, bs, hash, result);
                    hashAt = p;
                } else {
                    strongHash(at, length, shortHash, result);
                    h = shortHash;
                }
                if (std::memcmp(h, map.strongOf(expected), strongBytes) == 0) {
                    const bool go = expected == tail ? markBlock(expected, p, at, result)
                                                     : markGroup(groupOf[size_t(expected)], p, at, result);
                    if (!go)
                        return stop;
                    const qint64 next = expected == tail ? -1 : followed(groupOf[size_t(expected)], *result) + 1;
                    expected = next > 0 && next < blocks ? next : -1;
                    p += length;
                    earn(length);
                    haveSum = false;
                    continue;
                }
                credit -= length;
            }
            expected = -1;
        }
        if (!have(p, bs))
            break;
        const char *at = buf + (p - bufStart);
        if (!haveSum) {
            sum = p >= batchFrom && p < batchFrom + batchCount ? sums[p - batchFrom]
                                                                : window.sum(reinterpret_cast<const uchar *>(at));
            haveSum = true;
        }
        const quint32 weak = RollingSum::weakOf(sum);
        if (mayHold(weak)) {
            size_t begin = 0, end = 0;
            groupsOf(weak, &begin, &end);
            // The hash of this window may be known already (the expected block was not here).
            if (begin < end && (hashAt == p || credit >= bs)) {
                const bool fresh = hashAt != p;
                if (fresh)
                    strongHash(at, bs, hash, result);
                hashAt = p;
                const qint64 g = groupWith(begin, end, hash);
                if (g >= 0) {
                    if (!markGroup(size_t(g), p, at, result))
                        return stop;
                    const qint64 b = followed(size_t(g), *result);
                    expected = b + 1 < blocks ? b + 1 : -1;
                    p += bs;
                    earn(bs);
                    haveSum = false;
                    continue;
                }
                if (fresh)
                    credit -= bs;
            }
        }
        // Nothing matched here: the sums of the next offsets are rolled first and looked up in
        // the filter after, so the lookups do not wait for each other (a 2 GiB file's filter no
        // longer fits the core's cache). The scan goes on at the first offset the filter lets
        // through, or after the batch; what was rolled past that stays for the next time.
        if (!(p + 1 >= batchFrom && p + 1 < batchFrom + batchCount)) {
            if (!have(p, bs + 1))
                break;
            const uchar *from = reinterpret_cast<const uchar *>(buf + (p - bufStart));
            const qint64 ahead = qMin<qint64>(RollAhead, bufStart + bufLen - p - bs);
            quint64 rolled = sum;
            for (qint64 j = 0; j < ahead; ++j) {
                rolled = window.roll(rolled, from[j], from[j + bs]);
                sums[j] = rolled;
            }
            batchFrom = p + 1;
            batchCount = ahead;
        }
        qint64 k = p + 1 - batchFrom;
        while (k + 1 < batchCount && !mayHold(RollingSum::weakOf(sums[k])))
            ++k;
        earn(batchFrom + k - p);
        p = batchFrom + k;
        sum = sums[k];
        haveSum = true;
    }
    if (stop != Outcome::Done)
        return stop;
    if (result->foundBlocks == blocks) {
        // Everything was found before the end of the copy: the rest need not be read.
        if (progress && scanned < total && !progress(total, total))
            return Outcome::Cancelled;
        return Outcome::Done;
    }

    // The short last block is only looked for after its predecessor (above) and at the very
    // end of the copy: a rolling window of its length would cost a second pass.
    if (tail >= 0 && result->localOffset[size_t(tail)] < 0) {
        const qint64 length = map.blockLength(tail);
        if (total >= length && file.seek(total - length)) {
            const QByteArray bytes = file.read(length);
            char tailHash[16];
            if (bytes.size() == length) {
                strongHash(bytes.constData(), length, tailHash, result);
                if (std::memcmp(tailHash, map.strongOf(tail), strongBytes) == 0
                    && !markBlock(tail, total - length, bytes.constData(), result))
                    return stop;
            }
        }
    }
    return Outcome::Done;
}
