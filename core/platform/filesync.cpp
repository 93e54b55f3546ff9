#include "core/platform/filesync.h"

#include <memory>
#include <mutex>

namespace Platform {

namespace {

std::mutex observerLock;
std::shared_ptr<const FlushObserver> installed;

}

void setFlushObserver(FlushObserver observer)
{
    auto next = observer ? std::make_shared<const FlushObserver>(std::move(observer)) : nullptr;
    std::lock_guard<std::mutex> guard(observerLock);
    installed = std::move(next);
}

bool flushAllowed(const QString &path)
{
    std::shared_ptr<const FlushObserver> observer;
    {
        std::lock_guard<std::mutex> guard(observerLock);
        observer = installed;
    }
    // Called outside the lock: an observer may look at the disk, or install another.
    return !observer || (*observer)(path);
}

}
