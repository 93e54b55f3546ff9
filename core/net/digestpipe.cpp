#include "core/net/digestpipe.h"

#include "core/platform/digest.h"

#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

// The digests' own threads: a pool shared with other work could leave a transfer's digest
// waiting behind a long task.
QThreadPool &digestThreads()
{
    static QThreadPool *pool = [] {
        auto *threads = new QThreadPool;
        threads->setMaxThreadCount(qMax(2, QThread::idealThreadCount()));
        return threads;
    }();
    return *pool;
}

}

// One digest with the bytes that wait for it. Shared with the pool task that drains it, so a
// pipe dropped while its task runs leaves nothing dangling.
struct DigestPipe::Lane
{
    explicit Lane(Platform::Digest::Algorithm algorithm) : hash(algorithm) {}

    // The owner's thread hashes only while no task runs, and only it starts one, so the hash is
    // never used by two threads at once.
    void add(const QByteArray &bytes, bool inlineAllowed, qint64 handOver, const std::shared_ptr<Lane> &self)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (inlineAllowed && !running && queue.empty()) {
            lock.unlock();
            hash.addData(bytes.constData(), bytes.size());
            return;
        }
        queue.push_back(bytes);
        queued += bytes.size();
        // Handed over in batches: a task started for every piece that arrives costs the
        // receiving thread more than the digest saves it.
        if (queued >= handOver)
            startDraining(self);
        changed.wait(lock, [this] { return queued <= MaxQueuedBytes; });
    }

    // Under the lock.
    void startDraining(const std::shared_ptr<Lane> &self)
    {
        if (running || queue.empty())
            return;
        running = true;
        digestThreads().start(QRunnable::create([self] { self->drain(); }));
    }

    void drain()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!queue.empty() && !dropped) {
            const QByteArray bytes = queue.front();
            queue.pop_front();
            lock.unlock();
            hash.addData(bytes.constData(), bytes.size());
            lock.lock();
            queued -= bytes.size();
            changed.notify_all();
        }
        running = false;
        changed.notify_all();
    }

    QByteArray result(const std::shared_ptr<Lane> &self)
    {
        std::unique_lock<std::mutex> lock(mutex);
        startDraining(self);
        changed.wait(lock, [this] { return !running; });
        return hash.result();
    }

    void drop()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        dropped = true;
        queue.clear();
        queued = 0;
    }

    Platform::Digest hash;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QByteArray> queue;
    qint64 queued = 0;
    bool running = false;
    bool dropped = false;
};

DigestPipe::DigestPipe(bool withMd5, bool withSha256)
    : md5(withMd5 ? std::make_shared<Lane>(Platform::Digest::Algorithm::Md5) : nullptr)
    , sha256(withSha256 ? std::make_shared<Lane>(Platform::Digest::Algorithm::Sha256) : nullptr)
{
}

DigestPipe::~DigestPipe()
{
    if (md5)
        md5->drop();
    if (sha256)
        sha256->drop();
}

void DigestPipe::add(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    added += bytes.size();
    const bool inlineAllowed = added <= InlineBytes;
    const qint64 handOver = handOverBytes(added);
    if (md5)
        md5->add(bytes, inlineAllowed, handOver, md5);
    if (sha256)
        sha256->add(bytes, inlineAllowed, handOver, sha256);
}

qint64 DigestPipe::handOverBytes(qint64 added)
{
    return qBound(InlineBytes, added / 8, MaxHandOverBytes);
}

DigestPipe::Results DigestPipe::finish()
{
    Results results;
    if (md5)
        results.md5 = md5->result(md5);
    if (sha256)
        results.sha256 = sha256->result(sha256);
    return results;
}
