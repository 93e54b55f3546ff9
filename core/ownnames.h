#pragma once

#include <QString>

// The names the launcher itself owns in a game folder. Every reader and writer of one of these
// (the walk, the check pass, the transfers, the self-update, the operators' tool) takes it from
// here, so that a name added or changed in one place cannot be forgotten in another.
namespace OwnNames {

// The manifest and its signature at the top of the update server and the game folder.
inline QString manifest() { return QStringLiteral("version.xml"); }
inline QString signature() { return QStringLiteral("version.xml.minisig"); }

// The launcher's images at the top of the game folder.
inline QString currentImage() { return QStringLiteral("Pellwick.exe"); }
inline QString newImage() { return QStringLiteral("Pellwick_new.exe"); }
inline QString oldImage() { return QStringLiteral("Pellwick_old.exe"); }

// Records the launcher keeps at the top of the game folder.
inline QString digestCache() { return QStringLiteral(".pellwick-digests"); }
inline QString releaseRecord() { return QStringLiteral(".pellwick-release"); }

// The single-instance lock: lockPrefix() + instance key + lockSuffix().
inline QString lockPrefix() { return QStringLiteral(".pellwick-"); }
inline QString lockSuffix() { return QStringLiteral(".lock"); }

// Bytes not yet known to be right, beside their target.
inline QString partSuffix() { return QStringLiteral(".pellwick-part"); }
inline QString unverifiedSuffix() { return QStringLiteral(".pellwick-unverified"); }

// The most a manifest may weigh, on the wire and on disk.
constexpr qint64 MaxManifestBytes = 64 * 1024 * 1024;

} // namespace OwnNames
