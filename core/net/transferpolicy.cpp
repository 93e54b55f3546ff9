#include "core/net/transferpolicy.h"

#include <QList>

namespace TransferPolicy {

namespace {

// A position or length of the header: decimal digits only (no sign, no blanks inside), as
// servers write them; -1 with *ok false for anything else or a value past 63 bits.
qint64 digits(const QByteArray &text, bool *ok)
{
    *ok = !text.isEmpty();
    for (char c : text)
        *ok = *ok && c >= '0' && c <= '9';
    const qint64 value = *ok ? text.toLongLong(ok) : -1;
    return *ok ? value : -1;
}

}

ContentRange parseContentRange(const QByteArray &header)
{
    ContentRange range;
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes "))
        return range;
    const int dash = value.indexOf('-');
    const int slash = value.indexOf('/');
    if (dash < 0 || slash < dash)
        return range;
    bool firstOk = false, lastOk = false, totalOk = true;
    range.first = digits(value.mid(6, dash - 6).trimmed(), &firstOk);
    range.last = digits(value.mid(dash + 1, slash - dash - 1).trimmed(), &lastOk);
    const QByteArray total = value.mid(slash + 1).trimmed();
    range.total = total == "*" ? -1 : digits(total, &totalOk);
    range.valid = firstOk && lastOk && totalOk && range.first >= 0 && range.last >= range.first
                  && (range.total < 0 || range.last < range.total);
    return range;
}

Answer judge(int status, qint64 askedFrom, const QByteArray &contentRange, qint64 expectedTotal)
{
    if (status < 200 || status > 299)
        return Answer::Reject;
    if (status != 206)
        return Answer::Restart;
    // A partial answer is only ever of use when it continues exactly what is held and
    // belongs to the same whole file.
    if (askedFrom < 0)
        return Answer::Reject;
    const ContentRange range = parseContentRange(contentRange);
    if (!range.valid || range.first != askedFrom || range.total < 0)
        return Answer::Reject;
    if (expectedTotal >= 0 && range.total != expectedTotal)
        return Answer::Reject;
    // The answer must run to the end of the file: 100-199/200 passes, 100-149/200 is refused.
    if (range.last != range.total - 1)
        return Answer::Reject;
    return Answer::Append;
}

QByteArray ifRangeValidator(const QByteArray &etag, const QByteArray &lastModified)
{
    // A weak ETag cannot be compared byte for byte, which If-Range requires.
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    return lastModified;
}

}

ProgressGuard::ProgressGuard(int attemptsWithoutProgress, qint64 windowMs, qint64 minBytesPerSecond)
    : maxBarrenAttempts(attemptsWithoutProgress)
    , windowMs(windowMs)
    , minBytesPerSecond(minBytesPerSecond)
{
}

void ProgressGuard::start(int barrenSoFar)
{
    barrenAttempts = barrenSoFar;
    windowBytes = 0;
    window.start();
}

void ProgressGuard::restartWindow()
{
    windowBytes = 0;
    window.start();
}

void ProgressGuard::received(qint64 bytes)
{
    windowBytes += bytes;
}

bool ProgressGuard::attemptEnded(bool madeProgress)
{
    // With a limit of 3, the third barren attempt in a row returns false.
    barrenAttempts = madeProgress ? 0 : barrenAttempts + 1;
    return barrenAttempts < maxBarrenAttempts;
}

bool ProgressGuard::rateAcceptable()
{
    const qint64 elapsed = window.elapsed();
    if (elapsed < windowMs)
        return true;
    const bool enough = rateEnough(windowBytes, elapsed, minBytesPerSecond);
    // Timer and byte count restart together, so bytes of one window never count towards the next.
    window.restart();
    windowBytes = 0;
    return enough;
}

bool ProgressGuard::rateEnough(qint64 bytes, qint64 elapsedMs, qint64 minBytesPerSecond)
{
    // Multiplying instead of dividing avoids rounding and a division by zero: 5000 bytes in 10000
    // ms just meet a minimum of 500.
    return bytes * 1000 >= minBytesPerSecond * elapsedMs;
}
