#pragma once

#include <QString>

namespace Platform {

// What the file system says about a file without reading it: enough to tell that its content
// may have changed since it was last read. Times are nanoseconds since 1970-01-01 UTC, in the
// file system's own resolution. A change time is set by the system on every change of content
// or metadata and cannot be put back by a program, unlike the modification time.
struct FileStat
{
    enum class Kind {
        Missing, // absent, or cannot be looked at
        Regular, // a file whose content can be read (links are followed)
        Other,   // a folder, FIFO, device, socket, or a link to one
    };

    Kind kind = Kind::Missing;
    qint64 size = 0;
    qint64 modified = 0;
    qint64 changed = 0;   // inode change time / ChangeTime; 0 where the file system keeps none
    quint64 volume = 0;   // device / volume serial number
    quint64 fileId = 0;   // inode / file index on that volume

    bool operator==(const FileStat &o) const
    {
        return kind == o.kind && size == o.size && modified == o.modified && changed == o.changed
            && volume == o.volume && fileId == o.fileId;
    }
    bool operator!=(const FileStat &o) const { return !(*this == o); }
};

// Looks at path, following symbolic links. Never opens the file for reading.
FileStat statFile(const QString &path);

// Now, on the clock the file times above use.
qint64 fileClockNow();

}
