// Unix: stat(2), which follows links; st_ctim is the inode change time, st_ino and st_dev the
// file's identity.
#include "core/platform/filestat.h"

#include <QFile>

#include <sys/stat.h>
#include <time.h>

namespace Platform {

namespace {
qint64 nanoseconds(const timespec &t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}
}

FileStat statFile(const QString &path)
{
    FileStat s;
    struct stat st;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.kind = S_ISREG(st.st_mode) ? FileStat::Kind::Regular : FileStat::Kind::Other;
    s.size = qint64(st.st_size);
    s.modified = nanoseconds(st.st_mtim);
    s.changed = nanoseconds(st.st_ctim);
    s.volume = quint64(st.st_dev);
    s.fileId = quint64(st.st_ino);
    return s;
}

qint64 fileClockNow()
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return nanoseconds(t);
}

}
