#pragma once

#include "core/manifest/manifest.h"
#include "core/manifest/safepath.h"

#include <QList>
#include <QSet>
#include <QString>

#include <atomic>

// Files a release dropped: the manifest lists them as empty "RetiredFile" elements (FileName,
// md5, Size) where a "FileProperties" would stand, and older launchers ignore them. A retired
// file is removed from the game folder only when it is exactly the one the release dropped, so
// that a file of the player's that happens to bear the name is never touched.

// The retired entries of manifest that may be removed at all: inside the game folder under
// rules, none of the launcher's own names, with a readable size and a digest of 32 lower-case
// hexadecimal digits, and not listed as a current file of the same manifest.
QList<ManifestFile> retiredFiles(const Manifest &manifest, PathRules rules = nativePathRules());

// Removes, below root, each entry that is a regular file of the listed size and md5 reached
// through no link (neither the file nor any folder on its way). Returns the paths removed,
// relative to root; each removal is traced.
QStringList removeRetiredFiles(const QString &root, const QList<ManifestFile> &retired,
                               const std::atomic<bool> *cancelled = nullptr);
