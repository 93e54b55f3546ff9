#pragma once

#include "core/blocks/blockmap.h"
#include "core/platform/digest.h"

#include <QByteArray>
#include <QString>

// Reads a block map as its bytes arrive, straight into a BlockMap, so that the map is never
// held twice and an endless or oversized one costs no memory: the header is checked first and
// decides how many bytes may follow, never more than MaxMapBytes whatever the file's size (the
// format's own bound for the largest file is about 1 % of it, 11.8 GB for 1 TiB). The map's
// SHA-256 is taken on the way and compared with the one the manifest names at the end.
class BlockMapStream
{
public:
    // A map of this size serves a file of some 50 GB in the tool's default blocks; a larger
    // one is refused and its file is fetched whole.
    static constexpr qint64 MaxMapBytes = 128 * 1024 * 1024;

    enum class State {
        Reading, // more bytes are expected
        Done,    // the whole map arrived, well-formed, with the named SHA-256: take() it
        Refused, // not a map of this file (error() says why); nothing more is read
        Stale,   // a well-formed map, but not the one the manifest names (another release's)
    };

    // expectedLength and fileSha256 (hexadecimal, may be empty) are the manifest's size and
    // digest of the file, mapSha256 the map's own SHA-256 as the manifest names it.
    BlockMapStream(qint64 expectedLength, const QString &fileSha256, const QString &mapSha256);

    State feed(const QByteArray &bytes);
    // The answer ended: Done when every announced byte arrived and the digest is right.
    State finish();
    State state() const { return current; }
    BlockMapRead error() const { return why; }
    // The map read; call once, after Done.
    BlockMap take() { return std::move(map); }

private:
    State refuse(BlockMapRead reason);
    bool takeHeader();
    void takeBody();

    const qint64 expectedLength;
    const QString fileSha256;
    const QString mapSha256;
    Platform::Sha256Hash digest;
    BlockMap map;
    QByteArray pending;    // bytes received and not yet taken into the map
    qint64 size = -1;      // the whole map's bytes, once the header is read
    qint64 received = 0;
    qint64 blocksRead = 0;
    State current = State::Reading;
    BlockMapRead why = BlockMapRead::Ok;
};
