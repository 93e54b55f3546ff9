#pragma once

#include "core/blocks/blockmap.h"
#include "core/blocks/blockplan.h"
#include "core/platform/digest.h"

#include <QFile>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// Builds the new file in a part file from blocks of the old copy and fetched ranges. Nothing
// counts until the map vouches for it: a fetched block by its strong hash as it arrives, every
// span by its full MD5 once all its blocks are in, the whole file by the map's SHA-256 at the
// end. A part file left by an earlier attempt is kept span by span where it matches the map, so
// a resumed update fetches only what is still missing. Knows nothing of the network: it is
// given the bytes of a range and says whether they were right. Blocking.
class BlockAssembler
{
public:
    enum class Outcome { Done, Cancelled, Failed };
    enum class Put {
        Accepted,    // the bytes were right and are in the part file
        Refused,     // not the bytes the map describes (or a span they completed did not verify)
        WriteFailed, // the part file could not take them
    };
    // Bytes handled so far and the total; returning false cancels.
    using Progress = std::function<bool(qint64 done, qint64 total)>;

    // The map must outlive the assembler.
    BlockAssembler(const BlockMap &map, const QString &partPath);

    // Opens the part file, creating it, and keeps every span of what it already holds that
    // matches the map.
    Outcome open(const Progress &progress = Progress());
    // Copies into the part file what the plan takes from the old copy, for the spans not yet
    // verified; spans that become whole are verified on the spot. A block the old copy no
    // longer holds (it changed since the scan) stays missing.
    Outcome copyLocal(const QString &oldPath, const BlockPlan &plan, const Progress &progress = Progress());
    // A block of the old copy the scan found (its strong hash checked), written into the part
    // file unless that block is already there. Blocks that follow each other are gathered and
    // written together; flushLocal() writes what is gathered. Spans are not verified here but by
    // settle(), so that the scan's thread only scans. False when the part file failed.
    bool putLocal(qint64 block, const char *data);
    bool flushLocal();
    // The bytes of the new file at [offset, offset + bytes.size()): the range must start at a
    // block and end at a block's end (or the file's). Each block is checked by its strong hash;
    // with settleNow, every span the range completes is verified on the spot (Refused when one
    // fails), otherwise settle() does it later.
    Put putFetched(qint64 offset, const QByteArray &bytes, bool settleNow = true);
    // Verifies every span whose blocks are all in the part file and that is not yet verified,
    // and, when that leaves the rest of the file verified, takes the whole-file digests of it
    // meanwhile: the span hashes (two threads), the SHA-256 and the MD5 each run on a thread of
    // their own, reading the part file (from the system's cache) side by side. A span that fails
    // is missing again (see missing()); the digests taken meanwhile are then dropped and
    // finish() reads the file once more.
    Outcome settle(const Progress &progress = Progress());

    // The ranges still to fetch, merged, in file order.
    std::vector<ByteRange> missing() const;
    qint64 verifiedBytes() const { return verified; }
    bool isComplete() const { return verified == map.fileLength; }
    // Checks the whole part file against the map's SHA-256 and closes it: true when it holds the
    // new file, ready to replace the target. The digest is taken as spans are verified in file
    // order, so when the fetched ranges are put before copyLocal() runs, nothing is read again
    // here.
    bool finish();
    // The MD5 of the whole part file, taken with its SHA-256 by finish(): what a manifest lists
    // besides. Empty before a finish() that read the file to its end.
    QByteArray fileMd5() const { return md5Digest; }
    QString errorString() const { return error; }

private:
    enum State : quint8 { Missing, Written, Verified };

    qint64 firstBlock(qint64 span) const { return span * map.spanBlocks; }
    qint64 endBlock(qint64 span) const { return qMin(firstBlock(span) + map.spanBlocks, map.blockCount()); }
    bool spanHashMatches(qint64 span, const char *bytes);
    // Reads the span's blocks that are in the part file but not yet verified into buf.
    bool readWritten(qint64 span, char *buf);
    bool writeAt(qint64 offset, const char *data, qint64 length);
    bool readAt(QFile *file, qint64 offset, char *data, qint64 length);
    void setSpan(qint64 span, State state);
    // Verifies a span whose blocks are all in the part file; a span that fails is missing again.
    bool settleSpan(qint64 span);
    // Marks a span verified whose bytes are at hand, and feeds them to the whole-file digest
    // when it is the next span in file order.
    void verifiedSpan(qint64 span, const char *bytes);
    void digestSpan(qint64 span, const char *bytes);

    const BlockMap &map;
    QFile part;
    std::vector<quint8> state; // per block
    qint64 verified = 0;
    QHash<qint64, QByteArray> zeroSpanHash; // MD5 of a span of zeros, by length
    QString error;
    Platform::Md5Hash md5;
    std::unique_ptr<Platform::Sha256Hash> whole;
    std::unique_ptr<Platform::Md5Hash> wholeMd5;
    QByteArray gathered;      // blocks of the old copy not yet written ...
    qint64 gatheredAt = 0;    // ... from this offset of the new file
    QByteArray md5Digest;
    qint64 digested = 0; // the whole-file digest holds bytes [0, digested)
};
