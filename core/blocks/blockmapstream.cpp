/*
 * Turns chunks of any size into a BlockMap. feed hashes each chunk and gathers bytes in pending
 * until the header is complete; takeHeader then checks it and fixes size, and takeBody moves whole
 * entries into the map. finish must be called once the bytes end, since only it compares the
 * digest and can reach Done. Refused, Stale and Done are final: later calls just return them.
 */
#include "core/blocks/blockmapstream.h"

#include <QtEndian>

#include <cstring>

// The map's digest is lowered because finish compares it with toHex output, which is lower case;
// parseBlockMap does the same for fileSha256.
BlockMapStream::BlockMapStream(qint64 expectedLength, const QString &fileSha256, const QString &mapSha256)
    : expectedLength(expectedLength)
    , fileSha256(fileSha256)
    , mapSha256(mapSha256.toLower())
{
}

BlockMapStream::State BlockMapStream::refuse(BlockMapRead reason)
{
    why = reason;
    current = State::Refused;
    pending = QByteArray();
    map = BlockMap();
    return current;
}

bool BlockMapStream::takeHeader()
{
    const QByteArray header = pending.left(BlockMap::HeaderBytes);
    // With the header alone a well-formed map reads as cut short; anything else is its verdict.
    const BlockMapRead read = parseBlockMap(header, expectedLength, fileSha256, nullptr);
    if (read != BlockMapRead::Truncated && read != BlockMapRead::Ok) {
        refuse(read);
        return false;
    }
    const char *p = header.constData();
    map.blockSize = qFromLittleEndian<quint32>(p + 12);
    map.spanBlocks = qFromLittleEndian<quint32>(p + 16);
    map.strongBytes = uchar(p[20]);
    map.fileLength = expectedLength;
    map.fileSha256 = header.mid(32, 32);
    size = BlockMap::encodedSize(expectedLength, map.blockSize, map.spanBlocks, map.strongBytes);
    if (size < 0) {
        refuse(BlockMapRead::BadParameters);
        return false;
    }
    if (size > MaxMapBytes) {
        refuse(BlockMapRead::TooLarge);
        return false;
    }
    map.weak.reserve(size_t(map.blockCount()));
    map.strong.reserve(int(map.blockCount() * map.strongBytes));
    map.spanMd5.reserve(int(map.spanCount() * BlockMap::SpanHashBytes));
    // With the header gone, pending starts at the first block entry, as takeBody expects.
    pending.remove(0, BlockMap::HeaderBytes);
    return true;
}

void BlockMapStream::takeBody()
{
    const int entry = BlockMap::WeakBytes + map.strongBytes;
    const qint64 blocks = map.blockCount();
    int at = 0;
    // An entry split between chunks waits in pending. With 6-byte hashes an entry is 10 bytes, so
    // 25 pending bytes give two entries and leave 5.
    while (blocksRead < blocks && pending.size() - at >= entry) {
        const char *e = pending.constData() + at;
        map.weak.push_back(qFromLittleEndian<quint32>(e));
        map.strong.append(e + BlockMap::WeakBytes, map.strongBytes);
        ++blocksRead;
        at += entry;
    }
    if (blocksRead == blocks) {
        const int spanBytes = int(map.spanCount() * BlockMap::SpanHashBytes);
        const int take = qMin(pending.size() - at, spanBytes - map.spanMd5.size());
        map.spanMd5.append(pending.constData() + at, take);
        at += take;
    }
    pending.remove(0, at);
}

BlockMapStream::State BlockMapStream::feed(const QByteArray &bytes)
{
    if (current != State::Reading)
        return current;
    received += bytes.size();
    // Once the size is known, a chunk that runs past it is refused before it is hashed or stored.
    if (size >= 0 && received > size)
        return refuse(BlockMapRead::TrailingBytes);
    digest.addData(bytes);
    pending += bytes;
    if (size < 0) {
        if (pending.size() >= 8 && std::memcmp(pending.constData(), BlockMap::Magic, 8) != 0)
            return refuse(BlockMapRead::BadMagic);
        // Here current is Reading while the header is incomplete, or Refused as takeHeader left
        // it.
        if (pending.size() < BlockMap::HeaderBytes || !takeHeader())
            return current;
    }
    takeBody();
    return current;
}

BlockMapStream::State BlockMapStream::finish()
{
    if (current != State::Reading)
        return current;
    // Another release's map, whole or not, is told apart by its digest first: what a stale
    // mirror serves is well-formed, only not the named one.
    if (QString::fromLatin1(digest.result().toHex()) != mapSha256) {
        pending = QByteArray();
        map = BlockMap();
        current = State::Stale;
        return current;
    }
    // Reached only with the right digest, so this is a named map that is itself too short; a
    // transfer cut off midway has already ended as Stale.
    if (size < 0 || received < size)
        return refuse(BlockMapRead::Truncated);
    current = State::Done;
    return current;
}
