#pragma once

#include "core/platform/instancelock.h"
#include "core/platform/pathrules.h"

#include <QString>

// The names the launcher itself owns in a game folder. Every reader and writer of one of these
// (the walk, the check pass, the transfers, the self-update, the operators' tool) takes it from
// here, so that a name added or changed in one place cannot be forgotten in another.
namespace OwnNames {

// The manifest and its signature at the top of the update server and the game folder.
inline QString manifest() { return QStringLiteral("version.xml"); }
// A manifest's signature is named after it, whatever the manifest's name.
inline QString signatureSuffix() { return QStringLiteral(".minisig"); }
inline QString signature() { return manifest() + signatureSuffix(); }

// The launcher's images at the top of the game folder.
inline QString currentImage() { return QStringLiteral("Pellwick.exe"); }
inline QString newImage() { return QStringLiteral("Pellwick_new.exe"); }
inline QString oldImage() { return QStringLiteral("Pellwick_old.exe"); }

// Records the launcher keeps at the top of the game folder.
inline QString digestCache() { return QStringLiteral(".pellwick-digests"); }
inline QString releaseRecord() { return QStringLiteral(".pellwick-release"); }
// A launcher image just swapped in, until it has reached its server; or one given back.
inline QString successorRecord() { return QStringLiteral(".pellwick-successor"); }
// The mirror list a signed release may publish beside its manifest on the server; the manifest
// names it with its SHA-256. It is the launcher's to read, never a game file.
inline QString mirrorList() { return QStringLiteral(".pellwick-mirrors"); }

// The single-instance lock: lockPrefix() + instance key + lockSuffix(), named by the lock itself.
inline QString lockPrefix() { return InstanceLock::namePrefix(); }
inline QString lockSuffix() { return InstanceLock::nameSuffix(); }

// Bytes not yet known to be right, beside their target.
inline QString partSuffix() { return QStringLiteral(".pellwick-part"); }
// A block update's part file, assembled from pieces: a suffix of its own, so that no listed
// name ("X.blocks" beside "X") can share it with a whole-file transfer's part file.
inline QString blockPartSuffix() { return QStringLiteral(".pellwick-blocks"); }
inline QString unverifiedSuffix() { return QStringLiteral(".pellwick-unverified"); }

// The most a manifest may weigh, on the wire and on disk.
constexpr qint64 MaxManifestBytes = 64 * 1024 * 1024;
// The most its signature may weigh: a few hundred bytes make one, anything much larger is not.
constexpr int MaxSignatureBytes = 4096;

// The lock's file name for an instance key.
inline QString lockFile(const QString &key) { return InstanceLock::nameFor(key); }

// True when one component of a path (a file or folder name, anywhere in the game folder) is a
// name the launcher keeps for itself: a lock (".pellwick-<key>.lock"), a part file
// ("*.pellwick-part" or "*.pellwick-blocks", whatever form its name takes), an unverified file
// ("*.pellwick-unverified"), the digest cache, the release record or the successor record. Such a name is never
// fetched, deleted as a game file or published, at any depth: a listed ".pellwick-digests/x"
// would turn the cache into a folder. Letter case is ignored under Windows rules, where the
// system ignores it too.
bool isOwnComponent(const QString &name, PathRules rules);

// True for the running and previous launcher images at the top of the game folder, which only
// the self-update swaps. Deeper down these are ordinary game files.
bool isOwnImage(const QString &dir, const QString &file, PathRules rules);

// True when a manifest entry (dir: "" or folder names each followed by "/") names something
// the launcher keeps for itself: an own component anywhere in the path, or an own image at
// the top. The walk skips such entries and the operators' tool refuses to publish them.
bool isOwnPath(const QString &dir, const QString &file, PathRules rules);

} // namespace OwnNames
