#include "core/platform/instancelock.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

namespace {
// How often a held lock is tried again while waiting.
constexpr int RetryMs = 50;
}

InstanceLock::InstanceLock(const QString &gameFolder, const QString &key)
    : path(QDir(gameFolder).absoluteFilePath(nameFor(key)))
{
}

InstanceLock::~InstanceLock()
{
    unlock();
}

InstanceLock::Result InstanceLock::acquire(int timeoutMs)
{
    if (isLocked())
        return Result::Locked;
    const QDeadlineTimer deadline(qMax(0, timeoutMs));
    for (;;) {
        const Result result = attempt();
        if (result != Result::HeldElsewhere || deadline.hasExpired())
            return result;
        QThread::msleep(quint64(qMin<qint64>(RetryMs, qMax<qint64>(1, deadline.remainingTime()))));
    }
}

void InstanceLock::unlock()
{
    if (isLocked())
        release();
    handle = NoHandle;
}
