#pragma once

#include "core/net/downloadentry.h"

#include <QList>

// The files of one pass still to fetch and those asked of the transfers and not yet ended,
// both in manifest order. Each file is known by the key it is given when queued, so that two
// files of one name in different folders, or one file listed twice, are never taken for each
// other.
class FetchQueue
{
public:
    // Replaces the queue; the files get keys no earlier file had.
    void reset(const QList<DownloadEntry> &queue);
    // Forgets the queue and what is in flight.
    void clear();

    bool queueEmpty() const { return waiting.isEmpty(); }
    bool inFlightEmpty() const { return running.isEmpty(); }

    // Moves the next file from the queue into flight and returns it; only when !queueEmpty().
    DownloadEntry takeNext();
    int inFlightCount() const { return running.size(); }

    // The file in flight with key, or null; oldest: whether it was the oldest in flight.
    const DownloadEntry *inFlight(quint64 key, bool *oldest = nullptr) const;
    // Takes the file with key out of flight; false when it is not in flight (given up).
    bool end(quint64 key);
    // The file in flight with key will cost bytes on the wire instead of what it cost so far
    // (its size, or an earlier plan). Returns the earlier cost, or -1 when it is not in flight.
    qint64 replan(quint64 key, qint64 bytes);
    // The oldest file in flight, or null.
    const DownloadEntry *oldest() const;

private:
    QList<DownloadEntry> waiting;
    QList<DownloadEntry> running; // in the order asked
    quint64 nextKey = 1;          // 0 is no key: a file asked for by name
};
