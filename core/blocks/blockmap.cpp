/*
 * Builds, writes, reads and compares block maps: a 64-byte little-endian header, one entry per
 * block, then one MD5 per span. makeBlockMap reads a file span by span into a map, which encode
 * turns into bytes; readBlockMap takes such bytes from a device, header first, and leaves the
 * verdict to parseBlockMap. All of them rely on encodedSize, which refuses parameters outside the
 * format and gives the exact byte count. checkBlockMap makes a fresh map of a file and compares it
 * with a given one.
 */
#include "core/blocks/blockmap.h"

#include "core/platform/digest.h"
#include "core/blocks/rollingsum.h"

#include <QFile>
#include <QIODevice>
#include <QtEndian>

#include <cstring>
#include <limits>

namespace {

bool isPowerOfTwo(quint64 v) { return v && !(v & (v - 1)); }

// Zero is not a power of two, so parameters that pass can be divided by. The span product is taken
// in 64 bits because two quint32 values could overflow. Blocks of 4096 with 256 per span make 1
// MiB and pass; with 2 per span they make 8 KiB, under the minimum, and fail.
bool parametersAllowed(qint64 fileLength, quint32 blockSize, quint32 spanBlocks, int strongBytes)
{
    return fileLength >= 0 && fileLength <= BlockMap::MaxFileLength
        && isPowerOfTwo(blockSize) && blockSize >= BlockMap::MinBlockSize && blockSize <= BlockMap::MaxBlockSize
        && isPowerOfTwo(spanBlocks) && qint64(spanBlocks) * blockSize <= BlockMap::MaxSpanBytes
        && qint64(spanBlocks) * blockSize >= BlockMap::MinSpanBytes
        && strongBytes >= BlockMap::MinStrongBytes && strongBytes <= BlockMap::MaxStrongBytes;
}

QByteArray md5Of(Platform::Md5Hash *md5, const char *data, qint64 length)
{
    char digest[16];
    return md5->digestOf(data, length, digest) ? QByteArray(digest, 16) : QByteArray();
}

// One read that fills as much of the buffer as the device gives, across short reads.
qint64 readFully(QIODevice *device, char *data, qint64 length)
{
    qint64 done = 0;
    while (done < length) {
        const qint64 n = device->read(data + done, length - done);
        if (n < 0)
            return -1;
        // A read of nothing ends the loop unless more is ready at once. A short count is therefore
        // a normal result, which callers must compare with what they asked for.
        if (n == 0 && !device->waitForReadyRead(0))
            break;
        done += n;
    }
    return done;
}

} // namespace

// Magic is used through its address, which before C++17 requires a definition outside the class;
// the value stays in the header.
constexpr char BlockMap::Magic[9];

qint64 BlockMap::encodedSize(qint64 fileLength, quint32 blockSize, quint32 spanBlocks, int strongBytes)
{
    if (!parametersAllowed(fileLength, blockSize, spanBlocks, strongBytes))
        return -1;
    // Both counts round up, so a partial last block or span gets its own entry. For 10000 bytes in
    // blocks of 4096, 4 blocks a span and 6-byte hashes: 3 blocks, 1 span, 64 + 3 * 10 + 16 = 110
    // bytes. An empty file costs the header alone.
    const qint64 blocks = (fileLength + blockSize - 1) / blockSize;
    const qint64 spanLength = qint64(spanBlocks) * blockSize;
    const qint64 spans = (fileLength + spanLength - 1) / spanLength;
    return HeaderBytes + blocks * (WeakBytes + strongBytes) + spans * SpanHashBytes;
}

qint64 BlockMap::maxEncodedSize(qint64 fileLength)
{
    // The smallest blocks with the longest hashes, in the shortest spans.
    return encodedSize(fileLength, MinBlockSize, quint32(MinSpanBytes / MinBlockSize), MaxStrongBytes);
}

QByteArray BlockMap::encode() const
{
    QByteArray out;
    const qint64 size = encodedSize(fileLength, blockSize, spanBlocks, strongBytes);
    // The size is tested first, so a refused block or span size never reaches blockCount or
    // spanCount, which divide by it. Arrays that do not match the counts give an empty result
    // instead of a map with shifted entries.
    if (size < 0 || size > std::numeric_limits<int>::max() || fileSha256.size() != 32
        || qint64(weak.size()) != blockCount() || strong.size() != blockCount() * strongBytes
        || spanMd5.size() != spanCount() * SpanHashBytes)
        return out;
    out.reserve(int(size));
    out.append(Magic, 8);
    char field[8];
    qToLittleEndian<quint32>(Version, field);
    out.append(field, 4);
    qToLittleEndian<quint32>(blockSize, field);
    out.append(field, 4);
    qToLittleEndian<quint32>(spanBlocks, field);
    out.append(field, 4);
    out.append(char(strongBytes));
    out.append(char(WeakBytes));
    // Bytes 22 and 23 are reserved, and parseBlockMap refuses a map where they are not zero. The
    // length follows at byte 24 and the SHA-256 at 32, which completes the 64.
    out.append(2, '\0');
    qToLittleEndian<quint64>(quint64(fileLength), field);
    out.append(field, 8);
    out.append(fileSha256);
    for (qint64 i = 0; i < blockCount(); ++i) {
        qToLittleEndian<quint32>(weak[size_t(i)], field);
        out.append(field, 4);
        out.append(strongOf(i), strongBytes);
    }
    out.append(spanMd5);
    return out;
}

QByteArray blockStrongHash(const char *data, qint64 length, int strongBytes)
{
    Platform::Md5Hash md5;
    return md5Of(&md5, data, length).left(strongBytes);
}

bool makeBlockMap(const QString &path, BlockMap *map, QString *error, const BlockMapOptions &options)
{
    BlockMap m;
    m.blockSize = options.blockSize;
    m.strongBytes = options.strongBytes;
    if (options.blockSize) {
        const qint64 wanted = qMax(options.spanBytes, BlockMap::MinSpanBytes);
        // A span shorter than a block becomes one block. The quotient is not rounded to a power of
        // two: 1 MiB over 4096 gives 256 and passes, 3 MiB gives 768 and is refused by encodedSize
        // below.
        m.spanBlocks = quint32(qMax<qint64>(1, wanted / options.blockSize));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    m.fileLength = file.size();
    if (BlockMap::encodedSize(m.fileLength, m.blockSize, m.spanBlocks, m.strongBytes) < 0) {
        *error = QStringLiteral("block size, span or hash length not allowed by the map format");
        return false;
    }
    const RollingSum::Window window(m.blockSize);
    Platform::Sha256Hash whole;
    Platform::Md5Hash md5;
    m.weak.reserve(size_t(m.blockCount()));
    m.strong.reserve(int(m.blockCount() * m.strongBytes));
    // One buffer serves every span, no larger than the file needs, with one byte as the least for
    // an empty file.
    QByteArray span(int(qMin(m.spanBytes(), qMax<qint64>(m.fileLength, 1))), Qt::Uninitialized);
    for (qint64 s = 0; s < m.spanCount(); ++s) {
        const qint64 length = m.spanLength(s);
        if (readFully(&file, span.data(), length) != length) {
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
            return false;
        }
        const uchar *bytes = reinterpret_cast<const uchar *>(span.constData());
        // A span is a whole number of blocks, so no block straddles two reads. Only the file's
        // last block can be short, and it is hashed at its true length, without padding.
        for (qint64 at = 0; at < length; at += m.blockSize) {
            const qint64 n = qMin<qint64>(m.blockSize, length - at);
            m.weak.push_back(RollingSum::weakOf(window.sumOf(bytes + at, n)));
            m.strong.append(md5Of(&md5, span.constData() + at, n).left(m.strongBytes));
        }
        m.spanMd5.append(md5Of(&md5, span.constData(), length));
        whole.addData(span.constData(), length);
    }
    m.fileSha256 = whole.result();
    // A file that grew while it was read would get a map of its first bytes only.
    char extra;
    if (file.read(&extra, 1) != 0) {
        *error = QStringLiteral("%1 changed while its map was made").arg(path);
        return false;
    }
    // md5Of returns an empty array when the hash fails, which adds nothing to strong or spanMd5,
    // so a failure anywhere above shows here as a wrong total. The caller's map is still untouched
    // at this point.
    if (m.spanMd5.size() != m.spanCount() * BlockMap::SpanHashBytes
        || m.strong.size() != m.blockCount() * m.strongBytes || m.fileSha256.size() != 32) {
        *error = QStringLiteral("the system's hash functions failed");
        return false;
    }
    *map = std::move(m);
    return true;
}

BlockMapRead readBlockMap(QIODevice *device, qint64 expectedLength, const QString &expectedSha256, BlockMap *map)
{
    QByteArray bytes(BlockMap::HeaderBytes, Qt::Uninitialized);
    const qint64 got = readFully(device, bytes.data(), BlockMap::HeaderBytes);
    if (got < 0)
        return BlockMapRead::ReadFailed;
    bytes.truncate(int(got));
    if (got >= 8 && std::memcmp(bytes.constData(), BlockMap::Magic, 8) != 0)
        return BlockMapRead::BadMagic;
    if (got < BlockMap::HeaderBytes)
        return BlockMapRead::Truncated;
    // The header is checked before the rest is read: it decides how much may follow.
    const BlockMapRead header = parseBlockMap(bytes, expectedLength, expectedSha256, nullptr);
    // Truncated is the expected verdict for a header without its body. Ok comes when the header is
    // the whole map, as it is for an empty file.
    if (header != BlockMapRead::Truncated && header != BlockMapRead::Ok)
        return header;
    const qint64 size = BlockMap::encodedSize(expectedLength, qFromLittleEndian<quint32>(bytes.constData() + 12),
                                              qFromLittleEndian<quint32>(bytes.constData() + 16),
                                              uchar(bytes.at(20)));
    if (size < 0 || size > std::numeric_limits<int>::max() - 1)
        return BlockMapRead::BadParameters;
    // One byte more than announced, to see whether the map ends where it says.
    bytes.resize(int(size) + 1);
    // For a 110-byte map the buffer holds 111 and up to 47 bytes are asked for: 46 complete it, 47
    // make parseBlockMap answer TrailingBytes, fewer make it answer Truncated.
    const qint64 rest = readFully(device, bytes.data() + BlockMap::HeaderBytes, size + 1 - BlockMap::HeaderBytes);
    if (rest < 0)
        return BlockMapRead::ReadFailed;
    bytes.truncate(int(BlockMap::HeaderBytes + rest));
    return parseBlockMap(bytes, expectedLength, expectedSha256, map);
}

// The exact byte count is compared after version, parameters, size and digest, so a caller holding
// the header alone still gets those verdicts. A null map asks for the verdict only; otherwise *map
// is written only on Ok.
BlockMapRead parseBlockMap(const QByteArray &bytes, qint64 expectedLength, const QString &expectedSha256, BlockMap *map)
{
    const char *p = bytes.constData();
    if (bytes.size() < 8 || std::memcmp(p, BlockMap::Magic, 8) != 0)
        return bytes.size() < 8 && bytes == QByteArray(BlockMap::Magic, bytes.size()) ? BlockMapRead::Truncated
                                                                                      : BlockMapRead::BadMagic;
    if (bytes.size() < BlockMap::HeaderBytes)
        return BlockMapRead::Truncated;
    if (qFromLittleEndian<quint32>(p + 8) != BlockMap::Version)
        return BlockMapRead::BadVersion;
    BlockMap m;
    m.blockSize = qFromLittleEndian<quint32>(p + 12);
    m.spanBlocks = qFromLittleEndian<quint32>(p + 16);
    m.strongBytes = uchar(p[20]);
    const quint64 length = qFromLittleEndian<quint64>(p + 24);
    // length is compared while still unsigned: cast first, a value beyond the qint64 range would
    // turn negative.
    if (uchar(p[21]) != BlockMap::WeakBytes || p[22] || p[23] || length > quint64(BlockMap::MaxFileLength)
        || BlockMap::encodedSize(qint64(length), m.blockSize, m.spanBlocks, m.strongBytes) < 0)
        return BlockMapRead::BadParameters;
    m.fileLength = qint64(length);
    if (m.fileLength != expectedLength)
        return BlockMapRead::SizeDisagrees;
    m.fileSha256 = bytes.mid(32, 32);
    if (!expectedSha256.isEmpty() && m.fileSha256.toHex() != expectedSha256.toLatin1().toLower())
        return BlockMapRead::DigestDisagrees;
    const qint64 size = BlockMap::encodedSize(m.fileLength, m.blockSize, m.spanBlocks, m.strongBytes);
    if (bytes.size() < size)
        return BlockMapRead::Truncated;
    if (bytes.size() > size)
        return BlockMapRead::TrailingBytes;
    if (!map)
        return BlockMapRead::Ok;
    const qint64 blocks = m.blockCount();
    const int entry = BlockMap::WeakBytes + m.strongBytes;
    m.weak.resize(size_t(blocks));
    m.strong.resize(int(blocks * m.strongBytes));
    const char *e = p + BlockMap::HeaderBytes;
    for (qint64 i = 0; i < blocks; ++i, e += entry) {
        m.weak[size_t(i)] = qFromLittleEndian<quint32>(e);
        std::memcpy(m.strong.data() + i * m.strongBytes, e + BlockMap::WeakBytes, size_t(m.strongBytes));
    }
    // The loop leaves e just past the last block entry, where the span hashes begin.
    m.spanMd5 = QByteArray(e, int(m.spanCount() * BlockMap::SpanHashBytes));
    *map = std::move(m);
    return BlockMapRead::Ok;
}

QString blockMapReadText(BlockMapRead result)
{
    switch (result) {
    case BlockMapRead::Ok: return QStringLiteral("ok");
    case BlockMapRead::BadMagic: return QStringLiteral("not a block map");
    case BlockMapRead::BadVersion: return QStringLiteral("unknown block map version");
    case BlockMapRead::BadParameters: return QStringLiteral("block map parameters out of the format");
    case BlockMapRead::SizeDisagrees: return QStringLiteral("block map of a file of another size");
    case BlockMapRead::DigestDisagrees: return QStringLiteral("block map of a file of another digest");
    case BlockMapRead::Truncated: return QStringLiteral("block map cut short");
    case BlockMapRead::TrailingBytes: return QStringLiteral("block map longer than announced");
    case BlockMapRead::ReadFailed: return QStringLiteral("block map unreadable");
    case BlockMapRead::TooLarge: return QStringLiteral("block map larger than a launcher reads");
    }
    return QString();
}

// The first difference found decides the verdict: length, then blocks, spans and the whole digest.
// The full span MD5 covers a change that the truncated block hashes miss. The arrays of map must
// match its counts, as parseBlockMap leaves them, because they are indexed unchecked.
BlockMapCheck checkBlockMap(const BlockMap &map, const QString &path)
{
    BlockMapCheck check;
    BlockMap actual;
    QString error;
    BlockMapOptions options;
    options.blockSize = map.blockSize;
    options.strongBytes = map.strongBytes;
    // The span travels in bytes and divides back to the same spanBlocks: 256 * 4096 is 1 MiB, and
    // over 4096 that is 256 again.
    options.spanBytes = map.spanBytes();
    if (!makeBlockMap(path, &actual, &error, options)) {
        check.verdict = BlockMapCheck::Unreadable;
        return check;
    }
    // Equal lengths and equal parameters mean equal counts, so the loops below can index both maps
    // by the counts of map.
    if (actual.fileLength != map.fileLength) {
        check.verdict = BlockMapCheck::LengthDiffers;
        return check;
    }
    for (qint64 i = 0; i < map.blockCount(); ++i) {
        if (actual.weak[size_t(i)] != map.weak[size_t(i)]
            || std::memcmp(actual.strongOf(i), map.strongOf(i), size_t(map.strongBytes)) != 0) {
            check.verdict = BlockMapCheck::BlockDiffers;
            check.index = i;
            return check;
        }
    }
    for (qint64 s = 0; s < map.spanCount(); ++s) {
        if (std::memcmp(actual.spanHashOf(s), map.spanHashOf(s), BlockMap::SpanHashBytes) != 0) {
            check.verdict = BlockMapCheck::SpanDiffers;
            check.index = s;
            return check;
        }
    }
    if (actual.fileSha256 != map.fileSha256)
        check.verdict = BlockMapCheck::DigestDiffers;
    return check;
}
