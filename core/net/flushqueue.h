#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QVector>

#include <functional>

// Puts finished part files on the disk before they replace their targets, off the thread that
// receives, many at a time. A flush costs a wait for the disk (milliseconds on a journalling
// file system), and a flush per small file both spent most of an update of many small files
// and held up every other transfer meanwhile. Files that finish while a flush runs wait for
// the next one, so the number in a flush follows the disk's speed: one when files are few or
// large, many when they arrive faster than the disk settles them. Where flushes cost less than
// handing a file to that thread and back (a file system in memory, a disk that caches), a
// file that finds no flush under way is flushed at once on the caller's thread; the first slow
// flush sends the next ones to the thread again. A file is reported flushed only when the
// flush that covered it returned, and never from inside flush(); nothing here renames anything.
class FlushQueue : public QObject
{
    Q_OBJECT

public:
    explicit FlushQueue(QObject *parent = nullptr);
    // Waits for a flush under way; its reports are not delivered.
    ~FlushQueue() override;

    // Flushes path and calls done on this object's thread with whether its bytes are on the
    // disk; not at all once context is gone.
    void flush(const QString &path, QObject *context, std::function<void(bool)> done);

    // Whether a flush now would be done at once on the caller's thread (see above): a caller
    // that can go on from there may then call flushNow() instead of flush().
    bool flushesAtOnce() const;
    // Flushes path on this thread and returns whether its bytes are on the disk.
    bool flushNow(const QString &path);

    // Flushes taken so far on the flushing thread; tests read it.
    int flushesStarted() const { return started; }

    // A flush that took at most this long is cheaper than a hand-over to another thread.
    static constexpr qint64 InlineFlushNs = 100 * 1000;

private:
    struct Waiting
    {
        QString path;
        QPointer<QObject> context;
        std::function<void(bool)> done;
    };

    void startNext();
    void flushed(const QVector<bool> &results, qint64 tookNs);

    QThreadPool worker;
    QList<Waiting> waiting;
    QList<Waiting> underWay;
    int started = 0;
    qint64 lastFlushNs = -1; // how long the last flush took; -1 before the first
};
