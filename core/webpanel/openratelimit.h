#pragma once

#include <QtGlobal>

#include <functional>

// Keeps the news page from opening browser windows without end: a page (or anyone on its
// plain-HTTP path) can write open requests into its title many times a second. At most one
// address is opened per interval; requests in between are dropped, not queued, so a flood
// leaves nothing behind once it stops.
class OpenRateLimit
{
public:
    // Milliseconds on a clock that never goes back.
    using Clock = std::function<qint64()>;

    explicit OpenRateLimit(qint64 intervalMs = 1000, Clock clock = Clock());

    // True when an address may be opened now; the interval then starts again from now.
    bool allow();

private:
    qint64 intervalMs;
    Clock clock;
    bool opened = false;
    qint64 lastOpenMs = 0;
};
