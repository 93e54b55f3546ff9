/*
 * Collects Qt's messages in process-wide lists through a handler that the TraceCapture constructor
 * installs and its destructor takes out again. The handler runs on whichever thread speaks, so the
 * lists are touched only under the mutex, and the queries count or copy under that same lock.
 */
#include "support/tracecapture.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>

namespace {

// Qt's handler is a plain function, so what it keeps is the process's.
QMutex mutex;
QStringList traceLines;
// Entry i belongs to line i of traceLines, so both lists are appended to and cleared together
// under one lock.
QList<bool> onMainThread;
QStringList warningLines;
QtMessageHandler previous = nullptr;
bool installed = false;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        // The lock ends with this block, so other threads can go on recording while the previous
        // handler writes.
        QMutexLocker lock(&mutex);
        if (type == QtDebugMsg) {
            traceLines.append(message);
            onMainThread.append(qApp && QThread::currentThread() == qApp->thread());
        } else {
            warningLines.append(message);
        }
    }
    if (previous && (type != QtDebugMsg || qEnvironmentVariableIsSet("TRACE")))
        previous(type, context, message);
}

// With no parts at all the answer is true, so such a count takes in every line.
bool containsAll(const QString &line, const QStringList &parts)
{
    for (const QString &part : parts)
        if (!line.contains(part))
            return false;
    return true;
}

}

TraceCapture::TraceCapture()
{
    Q_ASSERT(!installed);
    installed = true;
    clear();
    previous = qInstallMessageHandler(capture);
}

TraceCapture::~TraceCapture()
{
    qInstallMessageHandler(previous);
    installed = false;
}

void TraceCapture::clear()
{
    QMutexLocker lock(&mutex);
    traceLines.clear();
    onMainThread.clear();
    warningLines.clear();
}

QStringList TraceCapture::lines() const
{
    QMutexLocker lock(&mutex);
    return traceLines;
}

QStringList TraceCapture::warnings() const
{
    QMutexLocker lock(&mutex);
    return warningLines;
}

int TraceCapture::count(const QStringList &parts) const
{
    QMutexLocker lock(&mutex);
    int count = 0;
    for (const QString &line : traceLines)
        count += containsAll(line, parts) ? 1 : 0;
    return count;
}

int TraceCapture::countAfter(const QString &marker, const QStringList &parts) const
{
    QMutexLocker lock(&mutex);
    int count = 0;
    bool after = false;
    for (const QString &line : traceLines) {
        // The marker's own line is never counted, even if it contains all the parts.
        if (!after) {
            after = line.contains(marker);
            continue;
        }
        count += containsAll(line, parts) ? 1 : 0;
    }
    return count;
}

bool TraceCapture::saidOffMainThread(const QString &prefix) const
{
    QMutexLocker lock(&mutex);
    for (int i = 0; i < traceLines.size(); ++i)
        if (traceLines.at(i).startsWith(prefix))
            return !onMainThread.at(i);
    return false;
}
