#include "core/net/flushqueue.h"

#include "core/platform/filesync.h"

#include <QElapsedTimer>
#include <QRunnable>

namespace {

class FlushTask : public QRunnable
{
public:
    FlushTask(const QStringList &paths, FlushQueue *queue, std::function<void(const QVector<bool> &, qint64)> report)
        : paths(paths)
        , queue(queue)
        , report(std::move(report))
    {
    }

    void run() override
    {
        QElapsedTimer clock;
        clock.start();
        const QVector<bool> results = Platform::flushFilesToDisk(paths);
        const qint64 took = clock.nsecsElapsed();
        // Delivered only while the queue lives: its destructor waits for this task, and a call
        // queued to a destroyed object is dropped.
        auto deliver = report;
        QMetaObject::invokeMethod(queue, [deliver, results, took] { deliver(results, took); }, Qt::QueuedConnection);
    }

private:
    const QStringList paths;
    FlushQueue *const queue;
    const std::function<void(const QVector<bool> &, qint64)> report;
};

}

FlushQueue::FlushQueue(QObject *parent)
    : QObject(parent)
{
    // One flush at a time: the files of a second one would only wait for the same disk.
    worker.setMaxThreadCount(1);
}

FlushQueue::~FlushQueue()
{
    worker.waitForDone();
}

void FlushQueue::flush(const QString &path, QObject *context, std::function<void(bool)> done)
{
    if (flushesAtOnce()) {
        const bool onDisk = flushNow(path);
        // Reported from this thread's queue, as a flush on the other thread is.
        QPointer<QObject> alive(context);
        QMetaObject::invokeMethod(
            this,
            [alive, onDisk, done = std::move(done)] {
                if (alive)
                    done(onDisk);
            },
            Qt::QueuedConnection);
        return;
    }
    waiting.append({path, context, std::move(done)});
    if (underWay.isEmpty())
        startNext();
}

bool FlushQueue::flushesAtOnce() const
{
    return underWay.isEmpty() && waiting.isEmpty() && lastFlushNs >= 0 && lastFlushNs <= InlineFlushNs;
}

bool FlushQueue::flushNow(const QString &path)
{
    QElapsedTimer clock;
    clock.start();
    const bool onDisk = Platform::flushFilesToDisk({path}).value(0, false);
    lastFlushNs = clock.nsecsElapsed();
    return onDisk;
}

void FlushQueue::startNext()
{
    underWay.clear();
    for (const Waiting &entry : qAsConst(waiting)) {
        if (entry.context)
            underWay.append(entry);
    }
    waiting.clear();
    if (underWay.isEmpty())
        return;
    QStringList paths;
    for (const Waiting &entry : qAsConst(underWay))
        paths.append(entry.path);
    ++started;
    worker.start(new FlushTask(paths, this,
                               [this](const QVector<bool> &results, qint64 tookNs) { flushed(results, tookNs); }));
}

void FlushQueue::flushed(const QVector<bool> &results, qint64 tookNs)
{
    lastFlushNs = tookNs;
    const QList<Waiting> done = underWay;
    underWay.clear();
    for (int i = 0; i < done.size(); ++i) {
        if (done.at(i).context)
            done.at(i).done(results.value(i, false));
    }
    // A report may have dropped the transfers (and with them this queue's users); whatever
    // waits still goes out.
    if (underWay.isEmpty())
        startNext();
}
