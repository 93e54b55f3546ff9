#pragma once

#include "core/ownnames.h"
#include "core/manifest/safepath.h"

#include <QList>
#include <QString>

class QIODevice;

// The manifest "version.xml" comes from the network, so what reading it may cost is bounded:
// a larger document, one with a DTD (entity expansion), one nested deeper than any game
// folder, or one with an element of more attributes than any entry needs, is refused like
// one that is not well-formed. So is one that names a path longer than any game folder holds
// (MaxManifestPath characters, folders and file name together), or whose listed paths add up
// to more than MaxManifestPathsPerCharacter characters for every character read: every file
// is later held, digested and queued under its whole path, and a long folder name shared by
// many files would otherwise cost its length once per file. Reading is one streaming pass:
// time linear in the size, memory in proportion to it.
using OwnNames::MaxManifestBytes;
constexpr int MaxManifestDepth = 256;
constexpr int MaxManifestAttributes = 16;
constexpr int MaxManifestPath = 4096;
constexpr int MaxManifestPathsPerCharacter = 8;

// One "FileProperties" entry of the manifest, with the folder its enclosing elements give it.
struct ManifestFile
{
    QString dir;     // "" or folder names each followed by "/"
    QString file;    // "FileName"
    QString md5;     // "md5" as written, compared case-sensitively
    qint64 size = 0; // "Size"; 0 when it is not a non-negative decimal integer
    bool sizeKnown = false; // "Size" was readable
    QString sha256;  // "sha256" as written; empty when absent
    // "blockmap": the SHA-256 of the file's block map (64 lower-case hexadecimal digits), a
    // space, and the map's file name in the same folder. Both empty when absent or not of that
    // form: the file is then fetched whole.
    QString blockMap;
    QString blockMapSha256;

    bool isLauncherImage() const { return dir.isEmpty() && file == OwnNames::newImage(); }
};

// What is kept of a manifest once read: every file entry of the walk, in document order, with
// no path rule applied yet. Any element with child nodes (an element, a comment, a processing
// instruction, CDATA or text that is not white space only) is a folder, whatever its tag;
// only "FolderProperties" adds its "FolderName" (absent: empty) and "/", except for the name
// ".". A childless "FileProperties" is a file; other childless elements are ignored.
struct Manifest
{
    QList<ManifestFile> entries;
    // Childless "RetiredFile" elements (FileName, md5, Size), with the folder of their place:
    // files an earlier release had and this one dropped (see retiredfiles.h). Not files of
    // the release; no path rule applied yet.
    QList<ManifestFile> retired;

    // A document that lists no file at all is no release, whatever its root element: a
    // captive portal's page or a proxy's error document is well-formed too, and taking it
    // for an empty release would report a finished update that never happened.
    bool listsFiles() const { return !entries.isEmpty(); }
};

// Reads manifest text. On any refusal (not well-formed, DTD, too large, too deep, too many
// attributes in one element) returns false and leaves manifest empty.
bool parseManifest(const QByteArray &content, Manifest *manifest);
bool readManifest(QIODevice *device, Manifest *manifest);

// Reads the manifest file at path; a file that is missing, unreadable or larger than
// MaxManifestBytes is refused. The size is checked before anything is read.
bool loadManifest(const QString &path, Manifest *manifest);

// The "Size" attribute as bytes: a decimal 64-bit integer as QString::toLongLong reads it
// (surrounding white space and a leading "+" allowed). Anything else, and any negative value,
// is 0 with *known false.
qint64 manifestSize(const QString &value, bool *known = nullptr);

// Splits a "blockmap" attribute into the map's name and its SHA-256; false (both empty) when it
// is not 64 lower-case hexadecimal digits, one space and a plain file name (no "/" or "\",
// not "." or ".."), so that a map can only ever be asked for beside its own file.
bool parseBlockMapAttribute(const QString &value, QString *name, QString *sha256);
QString blockMapAttribute(const QString &name, const QString &sha256);

// The entries of manifest, their dir prefixed with path, that stay inside the game folder
// under the given rules, without those that name one of the launcher's own files at any depth
// (OwnNames::isOwnPath). Touches no file.
QList<ManifestFile> CheckFolder(const Manifest &manifest, const QString &path = QString(),
                                PathRules rules = nativePathRules());
