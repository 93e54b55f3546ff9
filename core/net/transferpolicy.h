#pragma once

#include <QByteArray>
#include <QElapsedTimer>

// The rules a transfer follows between its requests, kept apart from the network objects so
// that each can be tested alone.
namespace TransferPolicy {

// What to do with an answer's body, given what the part file already holds.
enum class Answer {
    Append,  // a 206 continuing the part file exactly where it ends
    Restart, // a whole 2xx answer: the part file starts again from nothing
    Reject,  // no bytes of this answer go into the part file
};

struct ContentRange
{
    qint64 first = -1;
    qint64 last = -1;
    qint64 total = -1; // -1 for "*"
    bool valid = false;
};

// "bytes first-last/total" of a Content-Range header.
ContentRange parseContentRange(const QByteArray &header);

// askedFrom is the Range start sent (-1 when the request had no Range); expectedTotal the
// whole file's length when known, else -1.
Answer judge(int status, qint64 askedFrom, const QByteArray &contentRange, qint64 expectedTotal);

// The value to send as If-Range: a strong ETag, else Last-Modified; empty when neither can
// be compared exactly.
QByteArray ifRangeValidator(const QByteArray &etag, const QByteArray &lastModified);

}

// Decides when a transfer that keeps breaking off should give up for this pass: after a number
// of requests in a row that brought no bytes, or when it averages too few bytes per second over
// a whole window (a server that sends one byte every few seconds never trips the stall clock).
class ProgressGuard
{
public:
    ProgressGuard(int attemptsWithoutProgress, qint64 windowMs, qint64 minBytesPerSecond);

    // barrenSoFar: requests in a row without progress before this transfer began.
    void start(int barrenSoFar = 0);
    // The window starts again from now with nothing counted: the first request went on the
    // wire only now, after waiting its turn.
    void restartWindow();
    void received(qint64 bytes);
    // A request ended; returns false when the transfer must give up.
    bool attemptEnded(bool madeProgress);
    int barren() const { return barrenAttempts; }
    // False once a full window has passed with too few bytes.
    bool rateAcceptable();
    // The rule itself: bytes over elapsedMs average at least minBytesPerSecond.
    static bool rateEnough(qint64 bytes, qint64 elapsedMs, qint64 minBytesPerSecond);

private:
    const int maxBarrenAttempts;
    const qint64 windowMs;
    const qint64 minBytesPerSecond;
    int barrenAttempts = 0;
    QElapsedTimer window;
    qint64 windowBytes = 0;
};
