#include "core/update/fetchqueue.h"

#include <algorithm>

void FetchQueue::reset(const QList<DownloadEntry> &queue)
{
    waiting = queue;
    for (DownloadEntry &entry : waiting)
        entry.key = nextKey++;
}

void FetchQueue::clear()
{
    waiting.clear();
    running.clear();
}

DownloadEntry FetchQueue::takeNext()
{
    running.append(waiting.takeFirst());
    return running.last();
}

const DownloadEntry *FetchQueue::inFlight(quint64 key, bool *oldest) const
{
    const auto it = std::find_if(running.cbegin(), running.cend(),
                                 [key](const DownloadEntry &e) { return e.key == key; });
    if (oldest)
        *oldest = it == running.cbegin();
    return it == running.cend() ? nullptr : &*it;
}

bool FetchQueue::end(quint64 key)
{
    const auto it = std::find_if(running.begin(), running.end(),
                                 [key](const DownloadEntry &e) { return e.key == key; });
    if (it == running.end())
        return false;
    running.erase(it);
    return true;
}

const DownloadEntry *FetchQueue::oldest() const
{
    return running.isEmpty() ? nullptr : &running.first();
}
