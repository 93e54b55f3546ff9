#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Keeps what the code under test says through Qt's messages while it lives, from every thread
// (the worker traces from its own): the trace (debug) lines, each marked with whether the
// application's thread said it, and apart from them the warnings. Every message still goes on
// to the handler installed before, the trace lines only when TRACE is set (a failing test can
// then be followed from the console). One at a time; make it in the test function or in
// initTestCase, after Qt Test has installed its own handler.
class TraceCapture
{
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture &) = delete;
    TraceCapture &operator=(const TraceCapture &) = delete;

    // Forgets what was said so far.
    void clear();
    QStringList lines() const;
    QStringList warnings() const;
    // Trace lines that contain every one of parts.
    int count(const QStringList &parts) const;
    // Trace lines with every one of parts that come after the first line that contains marker.
    int countAfter(const QString &marker, const QStringList &parts) const;
    // Whether the first trace line starting with prefix was said off the application's thread;
    // false when there is none.
    bool saidOffMainThread(const QString &prefix) const;
};
