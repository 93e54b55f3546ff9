#pragma once

#include "core/platform/digestrecord.h"

#include <QHash>
#include <QString>

#include <mutex>

// Files that transfers of this run put in place after checking their bytes against the
// manifest's md5, with the digest and the file's stat taken right after the rename. The check
// pass that follows the transfers takes a digest from here instead of reading the file again
// while the record stands for the file (Platform::DigestRecord::standsFor), so a file changed
// after its transfer is read again. Unlike the digest cache's records, these need not have
// settled (DigestRecord::settledBefore): no file-system time later than the record exists
// while the run lasts, and what the check pass keeps of them for later starts meets that rule
// in the cache. Written on the transfers' thread, read on the check pass's: every call is safe
// from any thread.
class VerifiedFiles
{
public:
    using Entry = Platform::DigestRecord;

    // Records path (relative to the working folder, or absolute) as holding bytes whose md5 was
    // checked to be md5: call only after those very bytes replaced the file. A file that is
    // not a regular one now, or whose file system keeps no change time, is not recorded.
    void record(const QString &path, const QString &md5);
    // The entry of path if it stands for a file whose stat is stat; else false.
    bool lookup(const QString &path, const Platform::FileStat &stat, Entry *entry) const;
    int size() const;

    static QString keyFor(const QString &path);

private:
    mutable std::mutex lock;
    QHash<QString, Entry> entries;
};
