#include "core/net/flushqueue.h"

#include "core/platform/filesync.h"

#include <QRunnable>

namespace {

class FlushTask : public QRunnable
{
public:
    FlushTask(const QStringList &paths, FlushQueue *queue, std::function<void(const QVector<bool> &)> report)
        : paths(paths)
        , queue(queue)
        , report(std::move(report))
    {
    }

    void run() override
    {
        const QVector<bool> results = Platform::flushFilesToDisk(paths);
        // Delivered only while the queue lives: its destructor waits for this task, and a call
        // queued to a destroyed object is dropped.
        auto deliver = report;
        QMetaObject::invokeMethod(queue, [deliver, results] { deliver(results); }, Qt::QueuedConnection);
    }

private:
    const QStringList paths;
    FlushQueue *const queue;
    const std::function<void(const QVector<bool> &)> report;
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
    waiting.append({path, context, std::move(done)});
    if (underWay.isEmpty())
        startNext();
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
    worker.start(new FlushTask(paths, this, [this](const QVector<bool> &results) { flushed(results); }));
}

void FlushQueue::flushed(const QVector<bool> &results)
{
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
