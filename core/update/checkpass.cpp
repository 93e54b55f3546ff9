#include "core/update/checkpass.h"

#include "core/ownnames.h"
#include "core/platform/digestrecord.h"
#include "core/platform/filestat.h"
#include "core/platform/threadpriority.h"

#include "core/update/digestcache.h"
#include "core/update/filedigest.h"
#include "core/manifest/listedfile.h"
#include "core/manifest/manifest.h"
#include "core/update/retiredfiles.h"
#include "core/net/verifiedfiles.h"
#include "core/net/partfile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <vector>

namespace {

// How long destruction waits for the pool before leaving a busy task to finish on its own.
constexpr int ShutdownWaitMs = 200;

struct Check
{
    ListedFile::Action action = ListedFile::Action::Skip;
    int digest = -1; // index into CheckPassRun::hashPaths
    bool partLeft = false; // a transfer of an earlier pass or run left its part file
};

class Task : public QRunnable
{
public:
    explicit Task(std::function<void()> work) : work(std::move(work)) {}
    void run() override
    {
        // Checking may take minutes on a large folder; the window must not feel it.
        Platform::lowerCurrentThreadPriority();
        work();
    }

private:
    std::function<void()> work;
};

}

// State of one pass, shared by its owner and the pool's tasks, so that tasks of an abandoned
// pass only ever touch this and never the CheckPass.
struct CheckPassRun : std::enable_shared_from_this<CheckPassRun>
{
    QString root;
    QString manifestPath;
    bool useCache = true;
    std::atomic<bool> cancelled{false};

    // Written by prepare() before any digest task starts, read-only afterwards.
    QList<ManifestFile> files;
    std::vector<Check> checks;
    QStringList hashPaths;
    QStringList cacheKeys;       // hashPaths relative to root
    std::vector<int> readOrder;  // indices into hashPaths, largest file first
    DigestCache previous;        // as loaded; empty when not trusted
    std::shared_ptr<const VerifiedFiles> verified; // digests the transfers checked; may be null
    // Slot i of each written only by the task that took index i.
    std::vector<QString> digests;
    std::vector<Platform::FileStat> stats;
    std::vector<char> cacheable; // the digest may be kept for the next pass

    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::atomic<int> filesRead{0};
    std::atomic<qint64> bytesRead{0};
    std::atomic<int> keptFromTransfers{0}; // digests of the transfers' record written to the cache
    std::atomic<bool> progressPosted{false};

    std::mutex ownerLock;
    CheckPass *owner = nullptr; // cleared under ownerLock when the pass is abandoned

    void notify(void (CheckPass::*slot)(const std::shared_ptr<CheckPassRun> &))
    {
        std::lock_guard<std::mutex> lock(ownerLock);
        if (!owner)
            return;
        CheckPass *target = owner;
        auto self = shared_from_this();
        QMetaObject::invokeMethod(target, [target, self, slot] { (target->*slot)(self); },
                                  Qt::QueuedConnection);
    }

    void postProgress()
    {
        // One report in flight at a time; the owner reads the newest count when it arrives.
        if (!progressPosted.exchange(true))
            notify(&CheckPass::onProgress);
    }

    void prepare(QThreadPool *pool, int workers);
    void digestLoop();
    void digestOne(int i);
    void finish();
};

void CheckPassRun::prepare(QThreadPool *pool, int workers)
{
    Manifest manifest;
    const bool usable = loadManifest(manifestPath, &manifest);
    if (cancelled)
        return;
    if (!usable || !manifest.listsFiles()) {
        notify(&CheckPass::onFailed);
        return;
    }
    for (const ManifestFile &f : manifest.entries) {
        if (ListedFile::placeOf(f, nativePathRules()) == ListedFile::Place::Inside)
            files.append(f);
    }
    // Before the digests: a file the release dropped is then neither read nor left behind.
    removeRetiredFiles(root, retiredFiles(manifest), &cancelled);
    manifest = Manifest();

    const QString prefix = root + QLatin1Char('/');
    QHash<QString, int> indexOf; // a file listed twice is read once
    std::vector<qint64> sizes;
    auto digestOf = [&](const QString &path, qint64 size) {
        auto it = indexOf.constFind(path);
        if (it == indexOf.constEnd()) {
            it = indexOf.insert(path, hashPaths.size());
            hashPaths.append(path);
            cacheKeys.append(path.mid(prefix.size()));
            sizes.push_back(size);
        }
        return it.value();
    };
    checks.resize(size_t(files.size()));
    for (int i = 0; i < files.size(); ++i) {
        if (cancelled)
            return;
        const ManifestFile &f = files.at(i);
        const QString local = prefix + f.dir + f.file;
        Check &c = checks[size_t(i)];
        const ListedFile::Decision decision = ListedFile::decide(f, root);
        c.action = decision.action;
        if (!decision.digested.isEmpty())
            c.digest = digestOf(decision.digested, decision.digestedSize);
        c.partLeft = QFileInfo::exists(PartFile::pathFor(local)) || QFileInfo::exists(PartFile::assemblyPathFor(local));
    }
    digests.resize(size_t(hashPaths.size()));
    stats.resize(size_t(hashPaths.size()));
    cacheable.resize(size_t(hashPaths.size()), 0);
    // Workers take files in turn; with the largest last, one worker would still be reading it
    // long after the other ran out of files.
    readOrder.resize(sizes.size());
    std::iota(readOrder.begin(), readOrder.end(), 0);
    std::stable_sort(readOrder.begin(), readOrder.end(),
                     [&sizes](int a, int b) { return sizes[size_t(a)] > sizes[size_t(b)]; });
    if (useCache)
        previous = DigestCache::load(root, cacheKeys);

    if (hashPaths.isEmpty()) {
        finish();
        return;
    }
    postProgress();
    for (int i = 1; i < workers && i < hashPaths.size(); ++i) {
        auto self = shared_from_this();
        pool->start(new Task([self] { self->digestLoop(); }));
    }
    digestLoop();
}

void CheckPassRun::digestLoop()
{
    const int total = hashPaths.size();
    while (!cancelled) {
        const int n = next.fetch_add(1);
        if (n >= total)
            return;
        digestOne(readOrder[size_t(n)]);
        if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == total)
            finish();
        else
            postProgress();
    }
}

void CheckPassRun::digestOne(int i)
{
    const size_t slot = size_t(i);
    if (previous.size() > 0 || verified) {
        const Platform::FileStat stat = Platform::statFile(hashPaths.at(i));
        const QString known = previous.lookup(cacheKeys.at(i), stat);
        if (!known.isEmpty()) {
            digests[slot] = known;
            stats[slot] = stat;
            cacheable[slot] = 1;
            return;
        }
        // A file a transfer just put in place and checked: its bytes are the ones whose md5
        // was compared with the manifest's, as long as nothing touched it since.
        VerifiedFiles::Entry placed;
        if (verified && verified->lookup(hashPaths.at(i), stat, &placed)) {
            digests[slot] = placed.md5;
            stats[slot] = stat;
            cacheable[slot] = 1;
            keptFromTransfers.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    const FileDigest d = digestFile(hashPaths.at(i), &cancelled);
    filesRead.fetch_add(1, std::memory_order_relaxed);
    if (d.stat.kind == Platform::FileStat::Kind::Regular)
        bytesRead.fetch_add(d.stat.size, std::memory_order_relaxed);
    digests[slot] = d.md5;
    stats[slot] = d.stat;
    // A file changed in the clock tick it was read in is kept too: the cache's own time tells a
    // later start whether to trust it (see DigestCache).
    cacheable[slot] = !d.md5.isEmpty() && d.stable && Platform::DigestRecord::recordable(d.stat);
}

void CheckPassRun::finish()
{
    if (cancelled)
        return;
    DigestCache next;
    for (int i = 0; i < hashPaths.size(); ++i) {
        if (cacheable[size_t(i)])
            next.insert(cacheKeys.at(i), stats[size_t(i)], digests[size_t(i)]);
    }
    // Nothing was read, added or dropped: the cache on disk says exactly this already.
    if (filesRead.load() > 0 || keptFromTransfers.load() > 0 || next.size() != previous.size() || !useCache)
        next.saveSettled(root, &cancelled);
    notify(&CheckPass::onDone);
}

CheckPass::CheckPass(const QString &gameFolder, QObject *parent)
    : QObject(parent)
    , gameFolder(gameFolder)
    , pool(new QThreadPool)
{
    qRegisterMetaType<DownloadEntry>("DownloadEntry");
    qRegisterMetaType<QList<DownloadEntry>>("QList<DownloadEntry>");
    pool->setMaxThreadCount(qBound(1, QThread::idealThreadCount(), 2));
}

CheckPass::~CheckPass()
{
    abandon();
    pool->clear();
    if (pool->waitForDone(ShutdownWaitMs))
        delete pool;
    // Otherwise a task is stuck in one read or parse; it touches only its CheckPassRun, and
    // its pool goes with the process rather than keep the caller waiting.
}

bool CheckPass::isRunning() const
{
    return current != nullptr;
}

QString CheckPass::publishedLauncherMd5() const
{
    return launcherMd5;
}

void CheckPass::start(const QString &manifestFile)
{
    cancel();
    auto run = std::make_shared<CheckPassRun>();
    run->root = QDir(gameFolder).absolutePath();
    run->manifestPath = QDir(run->root).filePath(manifestFile);
    run->owner = this;
    run->useCache = useDigestCache;
    run->verified = useDigestCache ? verified : nullptr;
    current = run;
    QThreadPool *p = pool;
    const int workers = pool->maxThreadCount();
    pool->start(new Task([run, p, workers] { run->prepare(p, workers); }));
}

void CheckPass::cancel()
{
    abandon();
    pool->clear();
}

void CheckPass::abandon()
{
    if (!current)
        return;
    current->cancelled = true;
    {
        std::lock_guard<std::mutex> lock(current->ownerLock);
        current->owner = nullptr;
    }
    current.reset();
}

void CheckPass::onProgress(const std::shared_ptr<CheckPassRun> &run)
{
    if (run != current)
        return;
    run->progressPosted = false;
    emit progress(run->done.load(), run->hashPaths.size());
}

void CheckPass::onFailed(const std::shared_ptr<CheckPassRun> &run)
{
    if (run != current)
        return;
    // Its tasks may still be winding down; detached, they can post nothing to this object,
    // which may be gone before they are.
    abandon();
    launcherMd5.clear();
    launcherSha256.clear();
    blocked.clear();
    emit failed();
}

void CheckPass::onDone(const std::shared_ptr<CheckPassRun> &run)
{
    if (run != current)
        return;
    // As in onFailed: a task that counted its last file may still be about to report progress.
    abandon();
    lastFilesRead = run->filesRead.load();
    lastBytesRead = run->bytesRead.load();

    QList<DownloadEntry> queue;
    qint64 totalKB = 0;
    launcherMd5.clear();
    launcherSha256.clear();
    blocked.clear();
    bool launcherSeen = false;
    for (int i = 0; i < run->files.size(); ++i) {
        const ManifestFile &f = run->files.at(i);
        const Check &c = run->checks[size_t(i)];
        const QString digest = c.digest < 0 ? QString() : run->digests[size_t(c.digest)];
        if (f.isLauncherImage() && !launcherSeen) {
            launcherMd5 = f.md5;
            launcherSha256 = f.sha256;
            launcherSeen = true;
        }
        if (c.action == ListedFile::Action::Blocked && blocked.isEmpty())
            blocked = f.dir + f.file;
        if (ListedFile::fetches(c.action, digest, f.md5)) {
            DownloadEntry entry{f.dir, f.file, f.size, f.sizeKnown, f.md5, f.sha256};
            entry.blockMap = f.blockMap;
            entry.blockMapSha256 = f.blockMapSha256;
            queue.append(entry);
            totalKB += f.size / 1024;
        } else if (c.partLeft) {
            // The file is right as it is: what a broken transfer left of it is of no more use.
            // A queued file keeps its part file, which its transfer resumes.
            const QString local = run->root + QLatin1Char('/') + f.dir + f.file;
            QFile::remove(PartFile::pathFor(local));
            QFile::remove(PartFile::assemblyPathFor(local));
        }
    }
    if (!run->hashPaths.isEmpty())
        emit progress(run->hashPaths.size(), run->hashPaths.size());
    emit finished(queue, qint32(qMin<qint64>(totalKB, std::numeric_limits<qint32>::max())));
}
