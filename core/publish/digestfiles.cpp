/*
 * Computes the md5 and sha256 of many files on a small pool while the calling thread waits and
 * reports progress. The workers share one Shared object: an atomic counter hands out the indices,
 * and each digest goes into the slot of its index, so no lock is needed and the results keep the
 * order of paths.
 */
#include "core/publish/digestfiles.h"

#include "core/platform/digest.h"

#include <QFile>
#include <QRunnable>
#include <QThreadPool>

#include <atomic>
#include <vector>

namespace {

constexpr int ProgressIntervalMs = 200;

// Two readers keep both cores busy on small files and a disk streaming on large ones; more
// would only make a spinning disk seek.
constexpr int Workers = 2;

constexpr int BlockSize = 1024 * 1024;

struct Shared
{
    const QStringList &paths;
    const QList<qint64> &sizes;
    // Sized before the workers start and not resized while they run, since they write to different
    // elements at the same time.
    std::vector<FileDigests> digests;
    std::atomic<int> next{0};
    std::atomic<int> filesDone{0};
    std::atomic<qint64> bytesDone{0};
};

class Worker : public QRunnable
{
public:
    explicit Worker(Shared &shared) : shared(shared) {}
    void run() override
    {
        const int total = shared.paths.size();
        // fetch_add returns the value before the addition. With three files and two workers, the
        // indices 0, 1 and 2 are each taken once, and the values 3 and 4 end the two loops.
        for (int i = shared.next.fetch_add(1); i < total; i = shared.next.fetch_add(1)) {
            shared.digests[size_t(i)] = fileDigests(shared.paths.at(i));
            // Unreadable files count as well, so the byte count still reaches its total.
            shared.bytesDone += shared.sizes.isEmpty() ? 0 : shared.sizes.at(i);
            ++shared.filesDone;
        }
    }

private:
    Shared &shared;
};

}

FileDigests fileDigests(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    Platform::Md5Hash md5;
    Platform::Sha256Hash sha256;
    QByteArray block(BlockSize, Qt::Uninitialized);
    for (;;) {
        const qint64 n = f.read(block.data(), BlockSize);
        if (n < 0)
            return {};
        if (n == 0)
            break;
        md5.addData(block.constData(), n);
        sha256.addData(block.constData(), n);
    }
    const QByteArray md5Digest = md5.result();
    const QByteArray sha256Digest = sha256.result();
    // Both digests are given or neither, because FileDigests::isEmpty() looks at the md5 alone.
    if (md5Digest.isEmpty() || sha256Digest.isEmpty())
        return {};
    return {QString::fromLatin1(md5Digest.toHex()), QString::fromLatin1(sha256Digest.toHex())};
}

QList<FileDigests> digestFiles(const QStringList &paths, const QList<qint64> &sizes, const DigestProgressFn &progress)
{
    Q_ASSERT(sizes.isEmpty() || sizes.size() == paths.size());
    Shared shared{paths, sizes, std::vector<FileDigests>(size_t(paths.size()))};
    DigestProgress p;
    p.filesTotal = paths.size();
    for (qint64 s : sizes)
        p.bytesTotal += s;
    auto report = [&] {
        p.filesDone = shared.filesDone;
        p.bytesDone = shared.bytesDone;
        if (progress)
            progress(p);
    };

    QThreadPool pool;
    pool.setMaxThreadCount(Workers);
    // The pool deletes each Worker after its run. With no paths none is started, waitForDone()
    // returns at once and only the final report is made.
    for (int i = 0; i < Workers && i < paths.size(); ++i)
        pool.start(new Worker(shared));
    while (!pool.waitForDone(ProgressIntervalMs))
        report();
    report();

    QList<FileDigests> result;
    result.reserve(paths.size());
    for (FileDigests &d : shared.digests)
        result.append(std::move(d));
    return result;
}
