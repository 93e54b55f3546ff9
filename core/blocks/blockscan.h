#pragma once

#include "core/blocks/blockmap.h"
#include "core/blocks/fasthash.h"

#include <QString>

#include <functional>
#include <vector>

// Where the blocks of a map lie in a local (old) copy of the file.
struct BlockScanResult
{
    std::vector<qint64> localOffset; // per block of the map; -1 where the old copy lacks it
    qint64 foundBlocks = 0;
    qint64 foundBytes = 0;
};

// Rolls the map's weak sum over a local copy, one offset at a time where nothing matches and a
// block at a time where blocks follow each other as in the map, and confirms each candidate by
// its strong hash. Blocks are found anywhere in the copy: an insertion or a move costs nothing.
// The copy is only read, in large pieces: memory is a read buffer and an index of the map,
// whatever the copy's size. Blocking; meant to run on a worker thread.
class BlockScanner
{
public:
    enum class Outcome { Done, Cancelled, ReadFailed, Stopped };
    // Called after each piece read with the bytes of the copy scanned so far and its size;
    // returning false cancels the scan.
    using Progress = std::function<bool(qint64 scanned, qint64 total)>;
    // Called once per block of the map, the first time the scan finds it, with the block's bytes
    // (what the map describes, strong hash checked), while they are still in the read buffer:
    // whoever builds the new file takes them there and the copy is not read a second time.
    // Returning false stops the scan (Stopped).
    using Found = std::function<bool(qint64 block, const char *data)>;

    static constexpr qint64 ReadPiece = 8 * 1024 * 1024;

    // The map must outlive the scanner.
    explicit BlockScanner(const BlockMap &map);

    Outcome scan(const QString &localPath, BlockScanResult *result, const Progress &progress = Progress(),
                 const Found &found = Found());

private:
    struct Entry
    {
        quint32 weak;
        quint32 block;
    };

    // The filter's bits for a weak sum: two, from bits of the sum that neither pick the word nor
    // each other.
    static quint64 filterBits(quint32 weak) { return quint64(1) << (weak & 63) | quint64(1) << (weak >> 26 & 63); }
    // False when no block of the map has this weak sum; true for every one that has (and a few
    // that have not).
    bool mayHold(quint32 weak) const
    {
        const quint64 bits = filterBits(weak);
        return (filter[(weak & filterMask) >> 6] & bits) == bits;
    }
    // Whether the block's strong hash is that of data; *hash keeps the data's MD5 once computed.
    bool strongMatches(const char *data, qint64 length, qint64 block, QByteArray *hash);
    // Records the block (and the blocks with the same bytes) found at offset; false when found
    // asked to stop.
    bool mark(qint64 block, qint64 offset, const char *data, BlockScanResult *result);

    const BlockMap &map;
    qint64 fullBlocks;           // blocks of blockSize bytes; the last block may be shorter
    std::vector<Entry> index;    // the full blocks by weak sum
    std::vector<quint32> bucket; // index position of the first entry of each top-16-bit value
    std::vector<quint64> filter; // one bit per value of the weak sum's low bits
    quint32 filterMask = 0;
    std::vector<quint32> sameNext; // a ring through the blocks with identical hashes
    BlockMd5 md5;
    Found found;
};
