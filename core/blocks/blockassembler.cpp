/*
 * Keeps a state for each block of the new file (Missing, Written, Verified) and moves blocks
 * forward as their bytes reach the part file and pass the map's hashes. open() comes first and
 * takes over what the part file already holds; copyLocal(), putLocal() and putFetched() then add
 * blocks, settle() verifies the spans they completed, missing() tells what is left, and finish()
 * closes the work. Two running totals go along with the states: verified counts the bytes of
 * verified spans, and digested marks how far the whole-file SHA-256 and MD5 have got, which can
 * only take bytes in file order.
 */
#include "core/blocks/blockassembler.h"

#include "core/net/partfile.h"

#include <QThread>

#include <atomic>
#include <cstring>

namespace {

// Blocks of the old copy are written in runs of up to this many bytes.
constexpr qint64 GatherBytes = 1024 * 1024;
// The whole-file digests read the part file in pieces of this size.
constexpr qint64 DigestPiece = 4 * 1024 * 1024;

// An empty array stands for a digest that could not be computed. Callers compare the size before
// the bytes, so such a failure counts as a mismatch.
QByteArray md5Of(Platform::Md5Hash *md5, const char *data, qint64 length)
{
    char digest[16];
    return md5->digestOf(data, length, digest) ? QByteArray(digest, 16) : QByteArray();
}

bool allZero(const char *data, qint64 length)
{
    static const char zeros[4096] = {};
    for (qint64 at = 0; at < length; at += sizeof zeros) {
        // The last step compares only what is left: for 5000 bytes the steps are 4096 and 904.
        const size_t n = size_t(qMin<qint64>(sizeof zeros, length - at));
        if (std::memcmp(data + at, zeros, n) != 0)
            return false;
    }
    return true;
}

} // namespace

BlockAssembler::BlockAssembler(const BlockMap &map, const QString &partPath)
    : map(map)
    , part(partPath)
    , state(size_t(map.blockCount()), Missing)
    , whole(new Platform::Sha256Hash)
    , wholeMd5(new Platform::Md5Hash)
{
}

// Has to succeed before anything else here runs, since the other methods read and write through
// the handle it opens. A span that does not match is no error; its blocks just stay Missing.
BlockAssembler::Outcome BlockAssembler::open(const Progress &progress)
{
    // A link planted in the part file's place is removed, never written through.
    if (!PartFile::claim(part.fileName(), true) || !part.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        error = part.errorString();
        return Outcome::Failed;
    }
    const qint64 held = part.size();
    // A file smaller than a span needs only its own size, and an empty one still gets a buffer of
    // one byte. The later buffers of this kind are sized the same way.
    QByteArray buf(int(qMin(map.spanBytes(), qMax<qint64>(map.fileLength, 1))), Qt::Uninitialized);
    // Only spans that lie wholly inside the old part file are tried. With spans of 1 MiB and 2.5
    // MiB held, two are checked and the half span after them stays Missing.
    for (qint64 s = 0; s < map.spanCount() && map.spanStart(s) + map.spanLength(s) <= held; ++s) {
        const qint64 length = map.spanLength(s);
        if (readAt(&part, map.spanStart(s), buf.data(), length) && spanHashMatches(s, buf.constData()))
            verifiedSpan(s, buf.constData());
        if (progress && !progress(map.spanStart(s) + length, held))
            return Outcome::Cancelled;
    }
    // Cuts off anything past the new file's end, or extends the file to its full length, so that
    // blocks can be written at their final offsets in whatever order they come.
    if (held != map.fileLength && !part.resize(map.fileLength)) {
        error = part.errorString();
        return Outcome::Failed;
    }
    return Outcome::Done;
}

bool BlockAssembler::spanHashMatches(qint64 span, const char *bytes)
{
    const qint64 length = map.spanLength(span);
    const char *expected = map.spanHashOf(span);
    // What an attempt never wrote reads as zeros: checked at memory speed, not hashed.
    if (allZero(bytes, length)) {
        // Only the last span can be shorter than the others, so at most two lengths end up in this
        // table.
        auto known = zeroSpanHash.find(length);
        if (known == zeroSpanHash.end())
            known = zeroSpanHash.insert(length, md5Of(&md5, bytes, length));
        return known->size() == BlockMap::SpanHashBytes
            && std::memcmp(known->constData(), expected, BlockMap::SpanHashBytes) == 0;
    }
    const QByteArray hash = md5Of(&md5, bytes, length);
    return hash.size() == BlockMap::SpanHashBytes && std::memcmp(hash.constData(), expected, BlockMap::SpanHashBytes) == 0;
}

void BlockAssembler::verifiedSpan(qint64 span, const char *bytes)
{
    setSpan(span, Verified);
    digestSpan(span, bytes);
}

// Feeds the digests only when this span starts exactly where they stopped. If spans 0, 2 and 1 are
// verified in that order, 0 and 1 are taken here while 2 was passed over; settle() or finish()
// reads it back later.
void BlockAssembler::digestSpan(qint64 span, const char *bytes)
{
    if (map.spanStart(span) == digested) {
        whole->addData(bytes, map.spanLength(span));
        wholeMd5->addData(bytes, map.spanLength(span));
        digested += map.spanLength(span);
    }
}

void BlockAssembler::setSpan(qint64 span, State to)
{
    // The first block can answer for its span because Verified is set and taken away for whole
    // spans only, and only here. Code that marked a single block Verified would break this test
    // and the byte count.
    const bool was = state[size_t(firstBlock(span))] == Verified;
    for (qint64 b = firstBlock(span); b < endBlock(span); ++b)
        state[size_t(b)] = to;
    // The count moves only when the span enters or leaves Verified; a change from Written to
    // Missing leaves it alone.
    if (was != (to == Verified))
        verified += (to == Verified ? 1 : -1) * map.spanLength(span);
}

// Reads exactly length bytes or fails: short reads are continued, and reaching the end of the file
// early is a failure. It does not set error, so a caller that reports the failure sets it.
bool BlockAssembler::readAt(QFile *file, qint64 offset, char *data, qint64 length)
{
    if (!file->seek(offset))
        return false;
    qint64 done = 0;
    while (done < length) {
        const qint64 n = file->read(data + done, length - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool BlockAssembler::writeAt(qint64 offset, const char *data, qint64 length)
{
    if (!part.seek(offset) || part.write(data, length) != length) {
        error = part.errorString();
        return false;
    }
    return true;
}

// Fills only the places of Written blocks and leaves the rest of buf as it was. copyLocal() relies
// on this to add earlier blocks around those it has just read from the old copy.
bool BlockAssembler::readWritten(qint64 span, char *buf)
{
    const qint64 base = map.spanStart(span);
    for (qint64 b = firstBlock(span); b < endBlock(span);) {
        if (state[size_t(b)] != Written) {
            ++b;
            continue;
        }
        // Neighbouring Written blocks are joined into one read.
        qint64 e = b + 1;
        while (e < endBlock(span) && state[size_t(e)] == Written)
            ++e;
        const qint64 from = map.blockStart(b);
        const qint64 to = map.blockStart(e - 1) + map.blockLength(e - 1);
        if (!readAt(&part, from, buf + (from - base), to - from))
            return false;
        b = e;
    }
    return true;
}

bool BlockAssembler::settleSpan(qint64 span)
{
    QByteArray buf(int(map.spanLength(span)), Qt::Uninitialized);
    if (readWritten(span, buf.data()) && spanHashMatches(span, buf.constData())) {
        verifiedSpan(span, buf.constData());
        return true;
    }
    // Some block of it was not what the map says (an old copy that changed since the scan, or
    // a strong-hash collision): the whole span is fetched again.
    setSpan(span, Missing);
    return false;
}

BlockAssembler::Outcome BlockAssembler::copyLocal(const QString &oldPath, const BlockPlan &plan, const Progress &progress)
{
    QFile old(oldPath);
    if (!old.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        error = old.errorString();
        return Outcome::Failed;
    }
    // The source offset in the old copy for each block of the new file, -1 where the plan has
    // none. With blocks of 4096, a copy of 8192 bytes from 100 to 8192 gives block 2 the source
    // 100 and block 3 the source 4196.
    std::vector<qint64> source(state.size(), -1);
    for (const LocalCopy &c : plan.copies) {
        for (qint64 at = 0; at < c.length; at += map.blockSize)
            source[size_t((c.target + at) / map.blockSize)] = c.source + at;
    }
    QByteArray storage(int(qMin(map.spanBytes(), qMax<qint64>(map.fileLength, 1))), Qt::Uninitialized);
    char *buf = storage.data();
    std::vector<bool> fresh(map.spanBlocks);
    for (qint64 s = 0; s < map.spanCount(); ++s) {
        if (state[size_t(firstBlock(s))] == Verified)
            continue;
        const qint64 base = map.spanStart(s);
        // This local flag, not the digest member of the same name, stays true while each block of
        // the span is either read now or already Written. One Missing block that cannot be had
        // from the old copy clears it.
        bool whole = true;
        bool any = false;
        for (qint64 b = firstBlock(s); b < endBlock(s);) {
            fresh[size_t(b - firstBlock(s))] = false;
            if (state[size_t(b)] != Missing || source[size_t(b)] < 0) {
                whole = whole && state[size_t(b)] != Missing;
                ++b;
                continue;
            }
            // One read for blocks that lie one after another in the old copy too.
            qint64 e = b + 1;
            while (e < endBlock(s) && state[size_t(e)] == Missing
                   && source[size_t(e)] == source[size_t(b)] + map.blockStart(e) - map.blockStart(b))
                ++e;
            const qint64 to = map.blockStart(e - 1) + map.blockLength(e - 1);
            const bool run = readAt(&old, source[size_t(b)], buf + (map.blockStart(b) - base), to - map.blockStart(b));
            for (qint64 k = b; k < e; ++k) {
                // A copy that shrank since the scan: what it still holds is taken block by block.
                const bool got = run || readAt(&old, source[size_t(k)], buf + (map.blockStart(k) - base), map.blockLength(k));
                fresh[size_t(k - firstBlock(s))] = got;
                any = any || got;
                whole = whole && got;
            }
            b = e;
        }
        if (whole) {
            // Blocks written earlier are brought into buf before hashing, since the span's hash
            // covers all its bytes.
            if (!readWritten(s, buf)) {
                error = part.errorString();
                return Outcome::Failed;
            }
            if (spanHashMatches(s, buf)) {
                // The span is hashed in memory first, so bytes that fail are never written and a
                // span that passes needs no reading back.
                if (!writeAt(base, buf, map.spanLength(s)))
                    return Outcome::Failed;
                verifiedSpan(s, buf);
            } else {
                setSpan(s, Missing);
            }
        } else if (any) {
            // Waits in the part file for the fetched blocks that complete its span.
            for (qint64 b = firstBlock(s); b < endBlock(s); ++b) {
                if (!fresh[size_t(b - firstBlock(s))])
                    continue;
                if (!writeAt(map.blockStart(b), buf + (map.blockStart(b) - base), map.blockLength(b)))
                    return Outcome::Failed;
                state[size_t(b)] = Written;
            }
        }
        if (progress && !progress(base + map.spanLength(s), map.fileLength))
            return Outcome::Cancelled;
    }
    return Outcome::Done;
}

bool BlockAssembler::putLocal(qint64 block, const char *data)
{
    if (state[size_t(block)] != Missing)
        return true;
    const qint64 at = map.blockStart(block);
    const qint64 length = map.blockLength(block);
    // The gathered bytes must stay one unbroken piece of the new file. With 8192 bytes gathered
    // from offset 0, a block at 8192 is appended, while one at 16384 first forces a write.
    if (!gathered.isEmpty() && (gatheredAt + gathered.size() != at || gathered.size() + length > GatherBytes)
        && !flushLocal())
        return false;
    if (gathered.isEmpty()) {
        gathered.reserve(int(GatherBytes));
        gatheredAt = at;
    }
    gathered.append(data, int(length));
    // The block counts as Written while its bytes may still be in memory only, so flushLocal() has
    // to run before the part file is read for it. settle() and finish() both begin with that.
    state[size_t(block)] = Written;
    return true;
}

bool BlockAssembler::flushLocal()
{
    if (gathered.isEmpty())
        return true;
    const bool ok = writeAt(gatheredAt, gathered.constData(), gathered.size());
    gathered.resize(0);
    return ok;
}

BlockAssembler::Outcome BlockAssembler::settle(const Progress &progress)
{
    if (!flushLocal())
        return Outcome::Failed;
    std::vector<qint64> spans; // whole in the part file, not yet verified
    bool digestRest = true;    // every span from the digest's front on is verified or to be
    for (qint64 s = 0; s < map.spanCount(); ++s) {
        if (state[size_t(firstBlock(s))] == Verified)
            continue;
        bool complete = true;
        for (qint64 b = firstBlock(s); complete && b < endBlock(s); ++b)
            complete = state[size_t(b)] != Missing;
        // A single incomplete span beyond the digests' front rules out digesting now, because the
        // bytes after the gap could not be added in order.
        if (complete)
            spans.push_back(s);
        else if (map.spanStart(s) + map.spanLength(s) > digested)
            digestRest = false;
    }
    digestRest = digestRest && digested < map.fileLength;
    if (spans.empty() && !digestRest)
        return Outcome::Done;

    const QString path = part.fileName();
    const qint64 from = digested;
    std::atomic<bool> stop {false};
    std::atomic<bool> readFailed {false};
    // One byte per span rather than a vector of bool, whose packed bits two threads could not
    // write side by side without a race.
    std::vector<quint8> good(spans.size(), 0);
    // Each task reads through a handle of its own: they run side by side.
    const auto verify = [&](size_t first, bool reports) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            readFailed = true;
            stop = true;
            return;
        }
        QByteArray storage(int(qMin(map.spanBytes(), qMax<qint64>(map.fileLength, 1))), Qt::Uninitialized);
        // Each task has its own hasher, as the member md5 must not be used from two threads at
        // once.
        Platform::Md5Hash hasher;
        char digest[16];
        // The spans are shared out by index: of five, the caller's thread takes 0, 2 and 4 and the
        // helper takes 1 and 3, so no element of good is written by both.
        for (size_t i = first; i < spans.size() && !stop; i += 2) {
            const qint64 s = spans[i];
            if (!readAt(&file, map.spanStart(s), storage.data(), map.spanLength(s))) {
                readFailed = true;
                stop = true;
                return;
            }
            good[i] = hasher.digestOf(storage.constData(), map.spanLength(s), digest)
                && std::memcmp(digest, map.spanHashOf(s), BlockMap::SpanHashBytes) == 0;
            // Only the task on the calling thread reports, so the progress callback is never
            // called from a helper. A cancel reaches the other tasks through stop.
            if (reports && progress && !progress(map.spanStart(s) + map.spanLength(s), map.fileLength))
                stop = true;
        }
    };
    const auto digestFrom = [&](const std::function<void(const char *, qint64)> &add) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !file.seek(from)) {
            readFailed = true;
            stop = true;
            return;
        }
        QByteArray storage(int(DigestPiece), Qt::Uninitialized);
        for (qint64 at = from; at < map.fileLength && !stop;) {
            const qint64 n = file.read(storage.data(), qMin(DigestPiece, map.fileLength - at));
            if (n <= 0) {
                readFailed = true;
                stop = true;
                return;
            }
            add(storage.constData(), n);
            at += n;
        }
    };

    std::vector<QThread *> helpers;
    if (spans.size() > 1)
        helpers.push_back(QThread::create([&] { verify(1, false); }));
    if (digestRest) {
        Platform::Sha256Hash *sha = whole.get();
        Platform::Md5Hash *md5sum = wholeMd5.get();
        // The pointer is captured by value because the variable goes out of scope before the
        // threads are started; a reference to it would dangle.
        helpers.push_back(QThread::create([&, sha] { digestFrom([sha](const char *d, qint64 n) { sha->addData(d, n); }); }));
        helpers.push_back(
            QThread::create([&, md5sum] { digestFrom([md5sum](const char *d, qint64 n) { md5sum->addData(d, n); }); }));
    }
    for (QThread *t : helpers)
        t->start();
    verify(0, true);
    // All helpers are joined before any return, since they use this function's locals by
    // reference, and before good is read.
    for (QThread *t : helpers) {
        t->wait();
        delete t;
    }
    if (readFailed) {
        error = QStringLiteral("the part file cannot be read back");
        return Outcome::Failed;
    }
    // Read failures have already returned, so stop can only mean that progress asked to cancel.
    // The spans then stay Written, and a later settle() can verify them.
    const bool cancelled = stop;
    bool allGood = true;
    for (size_t i = 0; i < spans.size() && !cancelled; ++i) {
        // Uses setSpan() and not verifiedSpan(): the digests are fed by their own threads, or else
        // left for finish().
        setSpan(spans[i], good[i] ? Verified : Missing); // a failed span is fetched again
        allGood = allGood && good[i];
    }
    if (digestRest && !cancelled && allGood) {
        digested = map.fileLength;
    } else if (digestRest) {
        // Bytes that did not verify went into the digests: they are taken again at the end.
        whole.reset(new Platform::Sha256Hash);
        wholeMd5.reset(new Platform::Md5Hash);
        digested = 0;
    }
    return cancelled ? Outcome::Cancelled : Outcome::Done;
}

BlockAssembler::Put BlockAssembler::putFetched(qint64 offset, const QByteArray &bytes, bool settleNow)
{
    const qint64 end = offset + bytes.size();
    // With blocks of 4096 and a file of 10000 bytes, a range at 8192 may hold 1808 bytes, which
    // ends at the file's end, but not 1000, which ends inside a block.
    if (bytes.isEmpty() || offset < 0 || offset % map.blockSize != 0 || end > map.fileLength
        || (end % map.blockSize != 0 && end != map.fileLength))
        return Put::Refused;
    const qint64 first = offset / map.blockSize;
    // The end is exclusive, hence the minus one: a range that ends at 8192 has block 1 as its
    // last, not block 2.
    const qint64 last = (end - 1) / map.blockSize;
    // All blocks are checked before any is written, so a range with one wrong block leaves the
    // part file and the states untouched.
    for (qint64 b = first; b <= last; ++b) {
        const QByteArray hash = md5Of(&md5, bytes.constData() + (map.blockStart(b) - offset), map.blockLength(b));
        if (hash.size() != 16 || std::memcmp(hash.constData(), map.strongOf(b), size_t(map.strongBytes)) != 0)
            return Put::Refused;
    }
    for (qint64 b = first; b <= last; ++b) {
        // Verified blocks are not overwritten, so a range that overlaps finished spans cannot
        // disturb them or the count of verified bytes.
        if (state[size_t(b)] == Verified)
            continue;
        qint64 e = b + 1;
        while (e <= last && state[size_t(e)] != Verified)
            ++e;
        const qint64 to = map.blockStart(e - 1) + map.blockLength(e - 1);
        if (!writeAt(map.blockStart(b), bytes.constData() + (map.blockStart(b) - offset), to - map.blockStart(b)))
            return Put::WriteFailed;
        for (qint64 k = b; k < e; ++k)
            state[size_t(k)] = Written;
        b = e - 1;
    }
    Put result = Put::Accepted;
    for (qint64 s = first / map.spanBlocks; settleNow && s <= last / map.spanBlocks; ++s) {
        // A span that was already verified is not settled again. When one span fails, the loop
        // still settles the others, so Refused can come back although part of the range was kept.
        bool whole = state[size_t(firstBlock(s))] != Verified;
        for (qint64 b = firstBlock(s); whole && b < endBlock(s); ++b)
            whole = state[size_t(b)] != Missing;
        if (whole && !settleSpan(s))
            result = Put::Refused;
    }
    return result;
}

std::vector<ByteRange> BlockAssembler::missing() const
{
    std::vector<ByteRange> ranges;
    for (qint64 b = 0; b < qint64(state.size()); ++b) {
        // Written blocks are left out although their span is not yet verified. The answer is
        // therefore final only after settle(), which may turn some of them Missing again.
        if (state[size_t(b)] == Missing)
            ranges.push_back({map.blockStart(b), map.blockLength(b)});
    }
    return mergedRanges(ranges);
}

bool BlockAssembler::finish()
{
    if (!flushLocal() || !isComplete() || !part.isOpen()) {
        part.close();
        return false;
    }
    // What was verified out of file order is read back for the digest.
    QByteArray buf(int(qMin<qint64>(4 * 1024 * 1024, qMax<qint64>(map.fileLength - digested, 1))), Qt::Uninitialized);
    // Reading starts where the digests stopped; when they already cover the whole file, the loop
    // does not run at all.
    bool ok = part.seek(digested);
    while (ok && digested < map.fileLength) {
        const qint64 n = part.read(buf.data(), qMin<qint64>(buf.size(), map.fileLength - digested));
        ok = n > 0;
        if (ok) {
            whole->addData(buf.constData(), n);
            wholeMd5->addData(buf.constData(), n);
            digested += n;
        }
    }
    // Taken before close(), which resets the file's error string.
    if (!ok)
        error = part.errorString();
    part.close();
    if (ok)
        md5Digest = wholeMd5->result();
    return ok && whole->result() == map.fileSha256;
}
