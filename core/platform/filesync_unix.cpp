// fsync(2) on the descriptor QFile holds; for closed files syncfs(2) once per file system on
// Linux, fsync(2) of each file elsewhere.
#include "core/platform/filesync.h"

#include <QFile>
#include <QHash>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

bool syncDescriptor(int descriptor)
{
    int result;
    do {
        result = ::fsync(descriptor);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

int openForSync(const QString &path)
{
    int descriptor;
    do {
        descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

}

bool flushToDisk(QFile &file)
{
    if (!file.isOpen() || !file.flush() || !flushAllowed(file.fileName()))
        return false;
    const int descriptor = file.handle();
    return descriptor >= 0 && syncDescriptor(descriptor);
}

QVector<bool> flushFilesToDisk(const QStringList &paths)
{
    QVector<bool> flushed(paths.size(), false);
#ifdef __linux__
    // A journalling file system commits once per fsync, and each commit waits for the disk:
    // a few milliseconds per small file. syncfs writes every dirty page and the metadata of
    // the whole file system in one commit, so the files of a batch share one wait. It returns
    // only when they are on the disk, like fsync of each would.
    QHash<dev_t, QList<int>> byDevice; // indices of paths, by the file system holding them
    QHash<dev_t, int> opened;           // a descriptor on each of those file systems
    for (int i = 0; i < paths.size(); ++i) {
        if (!flushAllowed(paths.at(i)))
            continue;
        const int descriptor = openForSync(paths.at(i));
        struct stat info;
        if (descriptor < 0)
            continue;
        if (::fstat(descriptor, &info) != 0) {
            ::close(descriptor);
            continue;
        }
        byDevice[info.st_dev].append(i);
        if (opened.contains(info.st_dev))
            ::close(descriptor);
        else
            opened.insert(info.st_dev, descriptor);
    }
    for (auto it = opened.constBegin(); it != opened.constEnd(); ++it) {
        // Where syncfs is refused (an old kernel or a file system without it), each file on
        // its own.
        const bool all = ::syncfs(it.value()) == 0;
        ::close(it.value());
        for (const int i : byDevice.value(it.key())) {
            if (all) {
                flushed[i] = true;
                continue;
            }
            const int descriptor = openForSync(paths.at(i));
            flushed[i] = descriptor >= 0 && syncDescriptor(descriptor);
            if (descriptor >= 0)
                ::close(descriptor);
        }
    }
#else
    for (int i = 0; i < paths.size(); ++i) {
        if (!flushAllowed(paths.at(i)))
            continue;
        const int descriptor = openForSync(paths.at(i));
        flushed[i] = descriptor >= 0 && syncDescriptor(descriptor);
        if (descriptor >= 0)
            ::close(descriptor);
    }
#endif
    return flushed;
}

}
