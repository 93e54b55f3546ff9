#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

class QIODevice;

// The block map of one published file (docs/blockmap.md): per fixed-size block a weak rolling
// sum and a truncated MD5, per span of blocks a full MD5, and the whole file's SHA-256. It lets a
// launcher that holds an older copy find what it already has and fetch only the rest.
struct BlockMap
{
    static constexpr char Magic[9] = "PWBLKMAP";
    static constexpr quint32 Version = 1;
    static constexpr int HeaderBytes = 64;
    static constexpr int WeakBytes = 4;
    static constexpr int SpanHashBytes = 16;
    static constexpr int MinStrongBytes = 4;
    static constexpr int MaxStrongBytes = 16;
    // With the longest hashes a map stays near 1 % of its file: the bound on reading one.
    static constexpr quint32 MinBlockSize = 2048;
    static constexpr qint64 MinSpanBytes = 16 * 1024;
    static constexpr quint32 MaxBlockSize = 1024 * 1024;
    static constexpr qint64 MaxSpanBytes = 64 * 1024 * 1024;
    // Far above any game file; keeps block numbers inside 32 bits at the smallest block size.
    static constexpr qint64 MaxFileLength = qint64(1) << 40;

    static constexpr quint32 DefaultBlockSize = 4096;
    static constexpr int DefaultStrongBytes = 6;
    static constexpr qint64 DefaultSpanBytes = 1024 * 1024;

    quint32 blockSize = DefaultBlockSize;
    quint32 spanBlocks = 0;  // blocks per span
    int strongBytes = DefaultStrongBytes;
    qint64 fileLength = 0;
    QByteArray fileSha256;   // 32 bytes
    std::vector<quint32> weak; // per block
    QByteArray strong;       // blockCount() * strongBytes: the first bytes of each block's MD5
    QByteArray spanMd5;      // spanCount() * SpanHashBytes

    qint64 blockCount() const { return (fileLength + blockSize - 1) / blockSize; }
    qint64 spanBytes() const { return qint64(spanBlocks) * blockSize; }
    qint64 spanCount() const { return (fileLength + spanBytes() - 1) / spanBytes(); }
    qint64 blockStart(qint64 block) const { return block * blockSize; }
    qint64 blockLength(qint64 block) const { return qMin<qint64>(blockSize, fileLength - blockStart(block)); }
    qint64 spanStart(qint64 span) const { return span * spanBytes(); }
    qint64 spanLength(qint64 span) const { return qMin(spanBytes(), fileLength - spanStart(span)); }
    const char *strongOf(qint64 block) const { return strong.constData() + block * strongBytes; }
    const char *spanHashOf(qint64 span) const { return spanMd5.constData() + span * SpanHashBytes; }

    // The map in its file format.
    QByteArray encode() const;

    // Bytes of a map with these parameters; -1 when they are not ones the format allows.
    static qint64 encodedSize(qint64 fileLength, quint32 blockSize, quint32 spanBlocks, int strongBytes);
    // The largest well-formed map of a file of this length: the bound for fetching or reading
    // the map of a file whose size the manifest states.
    static qint64 maxEncodedSize(qint64 fileLength);
};

// The first strongBytes bytes of the MD5 of data[0 .. length).
QByteArray blockStrongHash(const char *data, qint64 length, int strongBytes);

struct BlockMapOptions
{
    quint32 blockSize = BlockMap::DefaultBlockSize;
    int strongBytes = BlockMap::DefaultStrongBytes;
    qint64 spanBytes = BlockMap::DefaultSpanBytes; // rounded down to whole blocks, up to the minimum
};

// Computes the map of the file at path; false (with a reason) when it cannot be read or the
// options are not ones the format allows.
bool makeBlockMap(const QString &path, BlockMap *map, QString *error,
                  const BlockMapOptions &options = BlockMapOptions());

enum class BlockMapRead {
    Ok,
    BadMagic,       // not a block map
    BadVersion,     // a format this launcher does not know
    BadParameters,  // block size, span, hash lengths or reserved bytes out of the format
    SizeDisagrees,  // the map describes a file of another length than expected
    DigestDisagrees, // the map's SHA-256 is not the expected one
    Truncated,      // fewer bytes than the header announces
    TrailingBytes,  // more bytes than the header announces
    ReadFailed,
    TooLarge,       // well-formed, but more bytes than a launcher reads for a map
};

// Reads and checks a map of a file of expectedLength bytes (and, when expectedSha256 is not
// empty, of that SHA-256 in hexadecimal). Never holds more than the header announces, which
// cannot exceed BlockMap::maxEncodedSize(expectedLength): an endless or huge map is refused
// before it costs memory.
BlockMapRead readBlockMap(QIODevice *device, qint64 expectedLength, const QString &expectedSha256,
                          BlockMap *map);
BlockMapRead parseBlockMap(const QByteArray &bytes, qint64 expectedLength, const QString &expectedSha256,
                           BlockMap *map);
QString blockMapReadText(BlockMapRead result);

// How a map agrees with a file: the operators' check of a published map.
struct BlockMapCheck
{
    enum Verdict { Matches, Unreadable, LengthDiffers, BlockDiffers, SpanDiffers, DigestDiffers };
    Verdict verdict = Matches;
    qint64 index = -1; // the first block or span that differs
};
BlockMapCheck checkBlockMap(const BlockMap &map, const QString &path);
