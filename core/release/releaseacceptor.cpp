#include "core/release/releaseacceptor.h"

#include <QDir>
#include <QRunnable>
#include <QThreadPool>

#include <functional>
#include <utility>

namespace {

class Task : public QRunnable
{
public:
    explicit Task(std::function<void()> work) : work(std::move(work)) {}
    void run() override { work(); }

private:
    std::function<void()> work;
};

}

ReleaseAcceptor::ReleaseAcceptor(const QByteArray &publicKey, QObject *parent)
    : QObject(parent)
    , publicKey(publicKey)
    , pool(new QThreadPool(this))
{
    // One at a time: a later release is not read while an earlier one is being put in place.
    pool->setMaxThreadCount(1);
}

ReleaseAcceptor::~ReleaseAcceptor()
{
    // A decision reads one manifest of bounded size from the game folder and writes a few
    // small files; it ends soon, and its verdict, posted to this object, dies with it.
    pool->waitForDone();
}

void ReleaseAcceptor::decide(const ReleaseParts &parts)
{
    // The folder is fixed now: the working folder is the process's, not this decision's.
    const QString folder = QDir::currentPath();
    const QByteArray key = publicKey;
    pool->start(new Task([this, parts, key, folder] {
        const ReleaseVerdict verdict = acceptRelease(parts, key, folder);
        // This object outlives the task (its destructor waits for it); the call is queued to
        // its thread and dropped if it is destroyed before the call is made.
        QMetaObject::invokeMethod(this, [this, verdict] { emit decided(verdict); }, Qt::QueuedConnection);
    }));
}
