/*
 * Moves entries from a waiting list to a running list and finds running ones by key, so a late
 * report for an entry already ended or cleared matches nothing.
 */
#include "core/update/fetchqueue.h"

#include <algorithm>

void FetchQueue::reset(const QList<DownloadEntry> &queue)
{
    waiting = queue;
    // Numbering continues across resets: if one queue of three took keys 1 to 3, the next starts
    // at 4.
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
    // Points into running, so use it before takeNext, end or clear.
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

qint64 FetchQueue::replan(quint64 key, qint64 bytes)
{
    const auto it = std::find_if(running.begin(), running.end(),
                                 [key](const DownloadEntry &e) { return e.key == key; });
    if (it == running.end())
        return -1;
    const qint64 before = it->size;
    // For a size of 1000, replanning to 300 returns 1000, and then to 200 returns 300.
    it->size = bytes;
    return before;
}

const DownloadEntry *FetchQueue::oldest() const
{
    return running.isEmpty() ? nullptr : &running.first();
}
