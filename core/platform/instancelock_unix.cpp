#include "core/platform/instancelock.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Another holder may remove the file between this open and this lock: a lock on a name that
// is no longer in the folder keeps nobody out, so the lock is taken again on the new file.
constexpr int Rounds = 8;

bool sameFile(int fd, const QByteArray &name)
{
    struct stat held, named;
    return ::fstat(fd, &held) == 0 && ::stat(name.constData(), &named) == 0 && held.st_dev == named.st_dev
        && held.st_ino == named.st_ino;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

}

InstanceLock::Result InstanceLock::attempt()
{
    const QByteArray name = QFile::encodeName(path);
    for (int round = 0; round < Rounds; ++round) {
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return Result::NotWritable;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            return error == EWOULDBLOCK ? Result::HeldElsewhere : Result::NotWritable;
        }
        if (!sameFile(fd, name)) {
            ::close(fd);
            continue;
        }
        // For people looking at the folder only; nothing reads it back.
        const QByteArray pid = QByteArray::number(qint64(QCoreApplication::applicationPid())) + '\n';
        if (::ftruncate(fd, 0) != 0 || !writeAll(fd, pid)) {
            ::unlink(name.constData());
            ::close(fd);
            return Result::NotWritable;
        }
        handle = fd;
        return Result::Locked;
    }
    return Result::HeldElsewhere;
}

void InstanceLock::release()
{
    // Removed while still held, so that a launcher waiting on this file retries on a new one.
    ::unlink(QFile::encodeName(path).constData());
    ::close(int(handle));
}
