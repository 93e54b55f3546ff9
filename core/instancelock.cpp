#include "core/instancelock.h"

#include <QDir>
#include <QLockFile>

InstanceLock::InstanceLock(const QString &gameFolder, const QString &key)
    : path(QDir(gameFolder).absoluteFilePath(QStringLiteral(".pellwick-") + key + QStringLiteral(".lock")))
    , lock(std::make_unique<QLockFile>(path))
{
    // A launcher may run for hours; only a dead holder makes the lock stale, never its age.
    lock->setStaleLockTime(0);
}

InstanceLock::~InstanceLock() = default;

bool InstanceLock::tryLock(int timeoutMs)
{
    return lock->tryLock(timeoutMs);
}

void InstanceLock::unlock()
{
    lock->unlock();
}

bool InstanceLock::isLocked() const
{
    return lock->isLocked();
}

QString InstanceLock::fileName() const
{
    return path;
}
