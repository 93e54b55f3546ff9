#pragma once

#include "core/blocks/blockmap.h"
#include "core/platform/digest.h"

#include <QString>

#include <functional>
#include <vector>

// Where the blocks of a map lie in a local (old) copy of the file.
struct BlockScanResult
{
    std::vector<qint64> localOffset; // per block of the map; -1 where the old copy lacks it
    qint64 foundBlocks = 0;
    qint64 foundBytes = 0;
    qint64 strongHashes = 0; // strong hashes the scan computed: its work besides reading and rolling
};

// Rolls the map's weak sum over a local copy, one offset at a time where nothing matches and a
// block at a time where blocks follow each other as in the map, and confirms each candidate by
// its strong hash. Blocks are found anywhere in the copy: an insertion or a move costs nothing.
// The copy is only read, in large pieces: memory is a read buffer and an index of the map,
// whatever the copy's size. Its work stays linear in the copy's length whatever the map holds:
// blocks with the same bytes are found once for all of them, and strong hashes that confirm
// nothing are rationed (about one per block length scanned), so a map whose weak sums collide
// with the copy's on purpose costs no more than a second read. Stops as soon as every block is
// found. Blocking; meant to run on a worker thread.
class BlockScanner
{
public:
    enum class Outcome { Done, Cancelled, ReadFailed, Stopped };
    // Called after each piece read, and after each MiB of blocks handed to found at once, with
    // the bytes of the copy scanned so far and its size; returning false cancels the scan.
    using Progress = std::function<bool(qint64 scanned, qint64 total)>;
    // Called once per block of the map, the first time the scan finds it, with the block's bytes
    // (what the map describes, strong hash checked), while they are still in the read buffer:
    // whoever builds the new file takes them there and the copy is not read a second time.
    // Returning false stops the scan (Stopped).
    using Found = std::function<bool(qint64 block, const char *data)>;

    static constexpr qint64 ReadPiece = 8 * 1024 * 1024;
    // Strong hashes that confirm nothing which the scan may spend at once; one more is allowed
    // per block length scanned.
    static constexpr qint64 MissedHashCredit = 64;

    // The map must outlive the scanner.
    explicit BlockScanner(const BlockMap &map);

    Outcome scan(const QString &localPath, BlockScanResult *result, const Progress &progress = Progress(),
                 const Found &found = Found());

private:
    // The full blocks that share one weak sum and one strong hash: found together.
    struct Group
    {
        quint32 weak;
        quint32 first; // into members
        quint32 count;
        quint32 cursor; // members before it have their successor found already
        bool found;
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
    const char *strongOfGroup(size_t g) const { return map.strongOf(members[groups[g].first]); }
    // The groups with this weak sum: [*begin, *end).
    void groupsOf(quint32 weak, size_t *begin, size_t *end) const;
    // The group among [begin, end) whose strong hash starts hash; -1 when none.
    qint64 groupWith(size_t begin, size_t end, const char *hash) const;
    // The data's MD5 into hash (16 bytes), counted.
    void strongHash(const char *data, qint64 length, char *hash, BlockScanResult *result);
    // Records the group's blocks (or the short last block) as found at offset; false when the
    // scan must stop (stop says why).
    bool markGroup(size_t group, qint64 offset, const char *data, BlockScanResult *result);
    bool markBlock(qint64 block, qint64 offset, const char *data, BlockScanResult *result);
    // The block whose successor the scan expects next after a match of the group: one whose
    // successor is still missing when there is one.
    qint64 followed(size_t group, const BlockScanResult &result);

    const BlockMap &map;
    qint64 fullBlocks;           // blocks of blockSize bytes; the last block may be shorter
    std::vector<Group> groups;   // by weak sum, then strong hash
    std::vector<quint32> members; // the blocks of each group, in file order
    std::vector<quint32> groupOf; // per full block
    std::vector<quint32> bucket; // groups position of the first group of each top-16-bit value
    std::vector<quint64> filter; // one bit per value of the weak sum's low bits
    quint32 filterMask = 0;
    Platform::Md5Hash md5;
    Found found;
    Progress progress;
    Outcome stop = Outcome::Done;
    qint64 scanned = 0; // for progress reports
    qint64 total = 0;
};
