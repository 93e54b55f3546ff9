#pragma once

#include "core/ownnames.h"
#include "core/platform/filestat.h"

#include <QHash>
#include <QString>
#include <QStringList>

// Digests of a game folder's files from earlier check passes, kept in one file in the folder
// (".pellwick-digests"). A digest is trusted only while the file's size, modification time,
// change time and identity are all exactly what they were when it was computed.
class DigestCache
{
public:
    static QString fileName() { return OwnNames::digestCache(); }

    // Loads the cache of the folder root, keeping only the lines of the paths in listed (the
    // files this pass reads): what it holds is bounded by the files the manifest lists, not
    // by the file. One that is missing, unreadable, too large, cut short, malformed in any
    // line, written for another folder, or of more lines than a few times the files listed
    // gives an empty cache.
    static DigestCache load(const QString &root, const QStringList &listed);

    // The digest recorded for relativePath if stat is exactly the one recorded; else empty.
    QString lookup(const QString &relativePath, const Platform::FileStat &stat) const;
    void insert(const QString &relativePath, const Platform::FileStat &stat, const QString &md5);
    int size() const { return entries.size(); }

    // Writes the cache into root through a temporary file and a rename, so that a cut-off
    // write leaves the previous cache or none, never half of one.
    bool save(const QString &root) const;

private:
    struct Entry
    {
        Platform::FileStat stat;
        QString md5;
    };
    QHash<QString, Entry> entries;
};
