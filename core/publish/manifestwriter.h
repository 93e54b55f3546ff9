#pragma once

#include "core/publish/digestfiles.h"
#include "core/publish/folderscan.h"

#include <QByteArray>
#include <QList>
#include <QString>

// One file as the manifest lists it.
struct PublishedFile
{
    QString path;    // relative to the game folder, components separated by "/"
    qint64 size = 0; // bytes
    QString md5;     // 32 lower-case hexadecimal digits
    QString sha256 {}; // 64 lower-case hexadecimal digits; not written when empty
    QString blockMap {};       // the block map's file name beside the file; empty for none
    QString blockMapSha256 {}; // its SHA-256 in lower-case hexadecimal digits
};

// A file an earlier release listed and this one does not. The manifest lists it as an empty
// <RetiredFile FileName=".." md5=".." Size=".."/> in its folder's "FolderProperties", where a
// "FileProperties" entry would stand: launchers that know it delete the player's copy when its
// digest is the listed one; older launchers skip empty elements of other tags.
struct RetiredFile
{
    QString path;    // relative to the game folder, components separated by "/"
    QString md5;     // 32 lower-case hexadecimal digits
    qint64 size = 0; // bytes
};

struct PublishOptions
{
    // Files of at least this many bytes get a block map; -1 for none.
    qint64 blockMapThreshold = 4 * 1024 * 1024;
    // The SHA-256 of the mirror list published beside the manifest (OwnNames::mirrorList());
    // empty for none.
    QString mirrorListSha256 {};
    // Files of earlier releases that this one no longer has (see RetiredFile).
    QList<RetiredFile> retired {};
};

// The manifest "version.xml" for files, as the launcher reads it: UTF-8, one outermost
// <FolderProperties FolderName="."> (which adds no path segment), in every folder first its
// files, then its sub-folders, each group in code point order, and one nested
// "FolderProperties" element per sub-folder. Files are empty "FileProperties" elements with
// "FileName", "md5", "Size" in decimal bytes, "sha256" and, for a file with a block map,
// "blockmap" (see blockMapAttribute; launchers that do not know these two ignore them). A size beyond the signed 32-bit range is
// written as it is; the launcher reads it as 0, which only affects its progress display.
// The same files give the same bytes in any order.
// With mirrorListSha256, the outermost element also carries mirrors="<sha256>": the mirror list
// beside the manifest, covered by the manifest's signature. Launchers that do not know it read
// only "FolderName" there and ignore it.
// Retired files stand in their folders' elements in the same order as files, after the files;
// a folder that holds only retired files is written all the same.
QByteArray manifestXml(const QList<PublishedFile> &files, const QString &mirrorListSha256 = QString(),
                       const QList<RetiredFile> &retired = {});

// Reads xml back with the launcher's own parser and walk, under Windows rules, and describes
// the first way in which it would not give exactly files; empty when it would.
QString verifyManifest(const QByteArray &xml, const QList<PublishedFile> &files);

struct PublishResult
{
    QList<PublishProblem> problems; // when not empty, nothing else is set
    QList<PublishedFile> files;     // in manifest order
    QByteArray manifest;
};

// Everything publishing does short of writing the manifest: scans root (see
// scanPublishFolder; any problem, or a folder without a file, stops it before a byte is
// read), digests the files on two threads, writes a block map beside every file of at least
// options.blockMapThreshold bytes (as <file> + BlockMapSuffix, replacing the one an earlier
// run left), builds the manifest and verifies it. Files that cannot be read, or change while
// they are read, are problems too. Maps are written only once every file has its digests; a
// run that fails later leaves maps that no manifest names yet, which harm nobody.
PublishResult publishFolder(const QString &root, const QString &excludedFile = QString(),
                            const DigestProgressFn &progress = {}, const PublishOptions &options = {});
