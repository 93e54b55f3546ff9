#pragma once

#include <QString>

#include <memory>

// The launcher's trace (its qDebug lines and what Qt itself warns of), kept in a file a player
// can send to support: each line with its UTC time, user names and passwords in addresses
// taken out, the file bounded to maxBytes and rotated once into path + ".1" when full, so the
// two never hold more than twice that. Lines from every thread are written whole, in order.
class TraceLog
{
public:
    static constexpr qint64 DefaultMaxBytes = 1024 * 1024;

    // Where the launcher keeps it: "Pellwick/pellwick.log" in the user's local application
    // data folder (%LOCALAPPDATA% on Windows).
    static QString defaultPath();

    // Opens (appends to) the log at path; nothing is written while it cannot be opened.
    explicit TraceLog(const QString &path, qint64 maxBytes = DefaultMaxBytes);
    ~TraceLog();
    TraceLog(const TraceLog &) = delete;
    TraceLog &operator=(const TraceLog &) = delete;

    // Writes one line (scrubbed, stamped). Safe from any thread.
    void write(const QString &line);

    // Makes this log receive every message of the process, after the handler that was there
    // before, which still gets them; undone when the log is destroyed. One at a time.
    void install();

    // line without what must never reach a file: the user information of any URL in it.
    static QString scrubbed(const QString &line);

private:
    struct State;
    std::unique_ptr<State> d;
};
