#pragma once

#include "core/publish/digestfiles.h"

#include <QList>
#include <QString>

// One way in which a game folder differs from what a manifest describes.
struct FolderDifference
{
    enum Kind {
        Missing,    // listed, absent: the launcher downloads it
        Differs,    // listed, present with another md5 (or sha256, when listed): the launcher downloads it
        Unreadable, // listed, present but cannot be read (or is a folder): the launcher leaves it
        Skipped,    // listed, but the launcher skips the entry; note says why
        Extra,      // present, not listed: the launcher leaves it alone
        BlockMap,   // listed and matching, but the block map beside it is wrong: launchers fetch it whole
    };

    Kind kind;
    QString path; // relative to the game folder; empty for entries that have no usable path
    QString note; // more detail for the operator, may be empty

    static QString kindName(Kind kind); // "missing", "differs", ...
};

struct FolderCheck
{
    bool manifestRead = false; // false: missing, unreadable, not well-formed or refused
    int listed = 0;            // distinct files the manifest lists that a launcher would check
    QList<FolderDifference> differences; // in manifest order, then extra files by name

    // True when a launcher on Windows would download nothing and every listed file was read.
    // Extra files and skipped entries do not count: the launcher ignores both.
    bool matches() const;
};

// Compares the game folder root with the manifest at manifestPath as a launcher on Windows
// would, digesting on two threads (see digestFiles). Beyond the launcher's own verdicts it
// reports files it could not read, files whose "sha256" (when listed) differs, files that are
// not listed (other than the manifest itself, "version.xml" and "version.xml.minisig" at the
// top and the launcher's own names, see OwnNames::isOwnPath), and entries that the launcher
// skips: the launcher's own names, names Windows cannot hold, paths that leave the game folder
// (counted, as they have no usable path) and present files whose entry has no "md5". A file
// that matches and has a block map beside it gets the map checked (see blockMapProblem).
FolderCheck checkGameFolder(const QString &root, const QString &manifestPath,
                            const DigestProgressFn &progress = {});
