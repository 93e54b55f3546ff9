#pragma once

#include "core/platform/filestat.h"

#include <QString>

namespace Platform {

// A file's md5 with the stat the file had when those bytes were digested or checked: the one
// rule by which a recorded digest may stand for a file's bytes without reading them again, for
// the digests kept from earlier check passes (DigestCache) and for those the transfers of this
// run checked (VerifiedFiles).
struct DigestRecord
{
    FileStat stat;
    QString md5;

    // Whether a file with this stat may be recorded at all: a regular file whose file system
    // keeps a change time. Without one, a modification time put back by a program would go
    // unseen.
    static bool recordable(const FileStat &stat)
    {
        return stat.kind == FileStat::Kind::Regular && stat.changed != 0;
    }

    // Whether the file had last changed before the clock of its file system read at: a record
    // made durable at that time can be trusted by a later start. A file changed again in the
    // clock tick it was recorded in keeps its times, but such a change is no older than the
    // record (git treats its index's "racily clean" entries the same way).
    bool settledBefore(qint64 at) const { return stat.changed < at && stat.modified < at; }

    // Whether md5 may stand for the bytes of the file whose stat is now: a recordable file
    // whose size, times and identity are all exactly the recorded ones.
    bool standsFor(const FileStat &now) const { return !md5.isEmpty() && recordable(stat) && now == stat; }
};

}
