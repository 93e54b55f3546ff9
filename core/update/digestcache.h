#pragma once

#include "core/ownnames.h"
#include "core/platform/digestrecord.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>

// Digests of a game folder's files from earlier check passes, kept in one file in the folder
// (".pellwick-digests"). A digest is trusted only while its record stands for the file
// (Platform::DigestRecord::standsFor: size, times and identity exactly as when it was
// computed), and only when the file had last changed before the cache was written, by the
// cache file's own time on the file system's clock (DigestRecord::settledBefore).
class DigestCache
{
public:
    static QString fileName() { return OwnNames::digestCache(); }

    // Loads the cache of the folder root, keeping only the lines of the paths in listed (the
    // files this pass reads): what it holds is bounded by the files the manifest lists, not
    // by the file. One that is missing, unreadable, too large, cut short, malformed in any
    // line, written for another folder, or of more lines than a few times the files listed
    // gives an empty cache. Entries of files changed no earlier than the cache was written, and
    // of files no record may stand for (no change time), are left out.
    static DigestCache load(const QString &root, const QStringList &listed);

    // The digest recorded for relativePath if its record stands for a file whose stat is stat;
    // else empty.
    QString lookup(const QString &relativePath, const Platform::FileStat &stat) const;
    void insert(const QString &relativePath, const Platform::FileStat &stat, const QString &md5);
    int size() const { return entries.size(); }

    // Writes the cache into root through a temporary file and a rename, so that a cut-off
    // write leaves the previous cache or none, never half of one.
    bool save(const QString &root) const;
    // Saves, and when an entry's file changed no earlier than the cache file's time says it was
    // written (a file changed within the file system's clock tick of the save), saves again
    // once the clock has moved on, so that later starts trust it: waits a few milliseconds on
    // most file systems, up to about two seconds on those of coarse times, and gives up after
    // that (those entries are then read again next time) or when *cancelled turns true.
    bool saveSettled(const QString &root, const std::atomic<bool> *cancelled = nullptr) const;
    // When the cache file of root was written by the file system's clock; 0 without one.
    static qint64 writtenAt(const QString &root);

private:
    using Entry = Platform::DigestRecord;
    QHash<QString, Entry> entries;
};
