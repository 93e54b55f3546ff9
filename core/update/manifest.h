#pragma once

#include "core/update/safepath.h"

#include <QDomDocument>
#include <QList>
#include <QString>

// The manifest "version.xml" comes from the network, so what a parse may cost is bounded:
// a larger document, one with a DTD (entity expansion) or one nested deeper than any game
// folder is treated like one that does not parse.
constexpr qint64 MaxManifestBytes = 64 * 1024 * 1024;
constexpr int MaxManifestDepth = 256;

// The name under which the manifest publishes a new launcher image, at the top of the game folder.
inline QString launcherImageName() { return QStringLiteral("Pellwick_new.exe"); }

// True for the running launcher's own images at the top of the game folder ("Pellwick.exe",
// "Pellwick_old.exe"; in any letter case under Windows rules). No manifest may replace them:
// the self-update alone swaps them.
bool isLauncherOwnImage(const QString &dir, const QString &file, PathRules rules);

// One "FileProperties" entry of the manifest, with the folder its enclosing elements give it.
struct ManifestFile
{
    QString dir;     // "" or folder names each followed by "/"
    QString file;    // "FileName"
    QString md5;     // "md5" as written, compared case-sensitively
    qint64 size = 0; // "Size"; 0 when it is not a non-negative decimal integer
    bool sizeKnown = false; // "Size" was readable
    QString sha256;  // "sha256" as written; empty when absent

    bool isLauncherImage() const { return dir.isEmpty() && file == launcherImageName(); }
};

// Parses manifest text into doc, dropping text that is white space only. On any refusal
// (not well-formed, DTD, too large, too deep) returns false and leaves doc empty.
bool parseManifest(const QByteArray &content, QDomDocument *doc);

// Reads the manifest file at path and parses it; a file that is missing, unreadable or
// larger than MaxManifestBytes leaves doc empty. The size is checked before anything is read.
bool loadManifest(const QString &path, QDomDocument *doc);

// The "Size" attribute as bytes: a decimal 32-bit integer as QString::toInt reads it
// (surrounding white space and a leading "+" allowed); anything else, and any negative
// value, is 0.
qint32 manifestSize(const QString &value);

// Walks the children of node (the document itself at the top, with an empty path) in
// document order, depth first, and lists every file entry. Any element with child nodes is a
// folder, whatever its tag; only "FolderProperties" adds its "FolderName" (absent: empty) and
// "/", except for the name ".". A childless "FileProperties" is a file; other childless
// elements are ignored. Entries whose dir + file would leave the game folder under the given
// rules, and the launcher's own images at the top, are left out. Touches no file. Recurses once per level, so give it documents from
// parseManifest.
QList<ManifestFile> CheckFolder(const QDomNode &node, const QString &path = QString(),
                                PathRules rules = nativePathRules());
