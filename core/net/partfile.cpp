#include "core/net/partfile.h"

#include "core/ownnames.h"
#include "core/platform/digest.h"
#include "core/platform/filereplace.h"
#include "core/platform/filesync.h"

#include <QDir>
#include <QFileInfo>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

// The longest file name the file systems of both systems take: 255 bytes of UTF-8 (unix) or
// 255 UTF-16 units (Windows). A name never has more UTF-16 units than UTF-8 bytes, so the byte
// count decides for both.
constexpr int MaxNameBytes = 255;
constexpr qint64 HashReadBytes = 262144;

// The writers' own threads, as the digests have theirs: a write never waits behind other work.
QThreadPool &writeThreads()
{
    static QThreadPool *pool = [] {
        auto *threads = new QThreadPool;
        threads->setMaxThreadCount(qMax(2, QThread::idealThreadCount()));
        return threads;
    }();
    return *pool;
}

}

// The writes of one open part file, in order. The file is written by one thread at a time: the
// owner's thread only while no task runs, and only the owner starts one, as DigestPipe's lanes do.
// Shared with the pool task, which ends before the owner closes or drops the file.
struct PartFile::Writer
{
    explicit Writer(QFile *file) : file(file) {}

    // False once a write failed.
    bool add(const QByteArray &bytes, bool inlineAllowed, qint64 handOver, const std::shared_ptr<Writer> &self)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (failed)
            return false;
        if (inlineAllowed && !running && queue.empty()) {
            lock.unlock();
            const bool ok = file->write(bytes) == bytes.size();
            lock.lock();
            failed = failed || !ok;
            return ok;
        }
        queue.push_back(bytes);
        queued += bytes.size();
        // In batches, as DigestPipe hands its bytes over.
        if (queued >= handOver)
            startDraining(self);
        changed.wait(lock, [this] { return queued <= MaxQueuedWriteBytes || failed; });
        return !failed;
    }

    // Under the lock.
    void startDraining(const std::shared_ptr<Writer> &self)
    {
        if (running || queue.empty())
            return;
        running = true;
        writeThreads().start(QRunnable::create([self] { self->drain(); }));
    }

    void drain()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!queue.empty() && !dropped && !failed) {
            const QByteArray bytes = queue.front();
            queue.pop_front();
            lock.unlock();
            const bool ok = file->write(bytes) == bytes.size();
            lock.lock();
            queued -= bytes.size();
            failed = !ok;
            changed.notify_all();
        }
        queue.clear();
        queued = 0;
        running = false;
        changed.notify_all();
    }

    // Waits until every byte added is written (or dropped); false when a write failed.
    bool settle(bool drop, const std::shared_ptr<Writer> &self)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (drop) {
            dropped = true;
            queue.clear();
            queued = 0;
        }
        startDraining(self);
        changed.wait(lock, [this] { return !running; });
        return !failed;
    }

    QFile *const file;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QByteArray> queue;
    qint64 queued = 0;
    bool running = false;
    bool failed = false;
    bool dropped = false;
};

PartFile::PartFile(const QString &target, bool withSha256, bool withMd5)
    : targetPath(target)
    , file(pathFor(target))
    , withSha256(withSha256)
    , withMd5(withMd5)
{
}

PartFile::~PartFile()
{
    close();
}

QString PartFile::pathFor(const QString &target)
{
    return withSuffix(target, OwnNames::partSuffix());
}

QString PartFile::withSuffix(const QString &target, const QString &suffix)
{
    const int slash = target.lastIndexOf(QLatin1Char('/'));
    const QString folder = target.left(slash + 1);
    const QString name = target.mid(slash + 1);
    const QString plain = name + suffix;
    if (plain.toUtf8().size() <= MaxNameBytes)
        return folder + plain;
    // 32 hexadecimal digits of a digest of the whole name: as unique as the names themselves,
    // and the same on every start, so that a transfer can still continue it.
    const QByteArray digest = Platform::sha256Of(name.toUtf8()).toHex();
    // Only if the system cannot digest at all: a name too long to create, so the transfer fails.
    if (digest.isEmpty())
        return folder + plain;
    return folder + QString::fromLatin1(digest.left(32)) + suffix;
}

qint64 PartFile::length() const
{
    return file.isOpen() ? openLength : QFileInfo(file.fileName()).size();
}

bool PartFile::open(bool append)
{
    close();
    // Unbuffered: each chunk reaches the disk as it arrives and is never held whole in memory.
    // A fresh part file is created anew, never opened through a name someone put there since.
    const QIODevice::OpenMode fresh = QIODevice::WriteOnly | QIODevice::Unbuffered | QIODevice::Truncate
                                      | QIODevice::NewOnly;
    if (!append) {
        restartDigests();
        // The common case first: nothing stands there and the folder exists. Creating the file
        // exclusively refuses anything that stands in its place, a link included, so the
        // checks below are needed only when it fails.
        if (file.open(fresh)) {
            writer = std::make_shared<Writer>(&file);
            openLength = 0;
            return true;
        }
    }
    const QString folder = QFileInfo(targetPath).path();
    if (!folder.isEmpty() && folder != QLatin1String("."))
        QDir().mkpath(folder);
    if (!claim(file.fileName(), append))
        return false;
    if (append && hashed != length() && !hashHeld())
        return false;
    if (file.open(append ? QIODevice::WriteOnly | QIODevice::Unbuffered | QIODevice::Append : fresh)) {
        writer = std::make_shared<Writer>(&file);
        openLength = append ? file.size() : 0;
        return true;
    }
    hashed = -1;
    return false;
}

bool PartFile::write(const QByteArray &bytes)
{
    // A small file's writes cost less than a hand-over to another thread.
    const qint64 after = openLength + bytes.size();
    if (!file.isOpen() || !writer->add(bytes, after <= InlineWriteBytes, DigestPipe::handOverBytes(after), writer)) {
        hashed = -1;
        return false;
    }
    openLength += bytes.size();
    hash(bytes);
    return true;
}

// Every byte written is in the file once this returns; false when a write failed.
bool PartFile::settleWrites()
{
    if (!writer || writer->settle(false, writer))
        return true;
    hashed = -1;
    return false;
}

void PartFile::close()
{
    if (file.isOpen()) {
        settleWrites();
        file.close();
    }
    writer.reset();
}

PartFile::Digests PartFile::digests()
{
    Digests result;
    if (hashed < 0 || hashed != length())
        return result;
    if (pipe) {
        const DigestPipe::Results digests = pipe->finish();
        result.md5 = QString::fromLatin1(digests.md5.toHex());
        result.sha256 = QString::fromLatin1(digests.sha256.toHex());
        pipe.reset();
    }
    hashed = -1; // the hashes are finished; more bytes would need them started again
    return result;
}

QString PartFile::assemblyPathFor(const QString &target)
{
    return withSuffix(target, OwnNames::blockPartSuffix());
}

bool PartFile::commit()
{
    const bool onDisk = file.isOpen() && settleWrites() && Platform::flushToDisk(file)
                        && file.error() == QFileDevice::NoError;
    close();
    return onDisk && replaceTarget();
}

bool PartFile::closeWritten()
{
    const bool written = file.isOpen() && settleWrites() && file.flush() && file.error() == QFileDevice::NoError;
    close();
    return written;
}

bool PartFile::replaceTarget()
{
    return replaceTarget(file.fileName(), targetPath);
}

bool PartFile::claim(const QString &path, bool keep)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    if (keep && info.isFile() && !info.isSymLink())
        return true;
    QFile::remove(path);
    const QFileInfo after(path);
    return !after.exists() && !after.isSymLink();
}

bool PartFile::commitFile(const QString &partPath, const QString &target)
{
    // Only a regular file the job wrote replaces the target, never a link in its place.
    const QFileInfo info(partPath);
    if (!info.isFile() || info.isSymLink())
        return false;
    QFile part(partPath);
    if (!part.open(QIODevice::ReadWrite) || !Platform::flushToDisk(part) || part.error() != QFileDevice::NoError)
        return false;
    part.close();
    return replaceTarget(partPath, target);
}

bool PartFile::replaceTarget(const QString &partPath, const QString &target)
{
    if (Platform::replaceFile(partPath, target))
        return true;
    // An empty folder where the file belongs would refuse the rename on every pass; one that
    // holds anything is the player's and stays (rmdir removes only an empty one).
    const QFileInfo place(target);
    if (!place.isDir() || place.isSymLink() || !QDir().rmdir(target))
        return false;
    return Platform::replaceFile(partPath, target);
}

void PartFile::discard()
{
    if (writer)
        writer->settle(true, writer);
    close();
    QFile::remove(file.fileName());
    hashed = -1;
}

void PartFile::restartDigests()
{
    pipe = withMd5 || withSha256 ? std::make_unique<DigestPipe>(withMd5, withSha256) : nullptr;
    hashed = 0;
}

// Bytes a part file held before this object wrote to it: read once, when its transfer goes on.
bool PartFile::hashHeld()
{
    restartDigests();
    QFile held(file.fileName());
    if (!held.exists())
        return true;
    if (!held.open(QIODevice::ReadOnly)) {
        hashed = -1;
        return false;
    }
    for (;;) {
        // A buffer of its own for each read: the digests may still hold the one before.
        const QByteArray bytes = held.read(HashReadBytes);
        if (bytes.isEmpty()) {
            if (held.error() != QFileDevice::NoError) {
                hashed = -1;
                return false;
            }
            return true;
        }
        hash(bytes);
    }
}

void PartFile::hash(const QByteArray &bytes)
{
    if (hashed < 0)
        return;
    if (pipe)
        pipe->add(bytes);
    hashed += bytes.size();
}
