/*
 * Decides by comparing a clock reading with the last granted one.
 */
#include "core/webpanel/openratelimit.h"

#include <QElapsedTimer>

namespace {

qint64 monotonicMs()
{
    static QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

}

OpenRateLimit::OpenRateLimit(qint64 intervalMs, Clock clock)
    : intervalMs(intervalMs)
    , clock(clock ? std::move(clock) : Clock(monotonicMs))
{
}

bool OpenRateLimit::allow()
{
    const qint64 now = clock();
    // Without the flag, a first request at 200 ms would be refused, since 200 - 0 < 1000.
    if (opened && now - lastOpenMs < intervalMs)
        return false;
    opened = true;
    lastOpenMs = now;
    return true;
}
