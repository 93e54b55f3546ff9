#include "core/net/partfile.h"

#include "core/ownnames.h"
#include "core/platform/digest.h"
#include "core/platform/filereplace.h"
#include "core/platform/filesync.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The longest file name the file systems of both systems take: 255 bytes of UTF-8 (unix) or
// 255 UTF-16 units (Windows). A name never has more UTF-16 units than UTF-8 bytes, so the byte
// count decides for both.
constexpr int MaxNameBytes = 255;
constexpr qint64 HashReadBytes = 262144;

}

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
    return file.isOpen() ? file.size() : QFileInfo(file.fileName()).size();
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
        if (file.open(fresh))
            return true;
    }
    const QString folder = QFileInfo(targetPath).path();
    if (!folder.isEmpty() && folder != QLatin1String("."))
        QDir().mkpath(folder);
    if (!claim(file.fileName(), append))
        return false;
    if (append && hashed != length() && !hashHeld())
        return false;
    if (file.open(append ? QIODevice::WriteOnly | QIODevice::Unbuffered | QIODevice::Append : fresh))
        return true;
    hashed = -1;
    return false;
}

bool PartFile::write(const QByteArray &bytes)
{
    if (!file.isOpen() || file.write(bytes) != bytes.size()) {
        hashed = -1;
        return false;
    }
    hash(bytes);
    return true;
}

void PartFile::close()
{
    if (file.isOpen())
        file.close();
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
    const bool onDisk = file.isOpen() && Platform::flushToDisk(file) && file.error() == QFileDevice::NoError;
    close();
    return onDisk && replaceTarget();
}

bool PartFile::closeWritten()
{
    const bool written = file.isOpen() && file.flush() && file.error() == QFileDevice::NoError;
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
    // An empty folder where the file belongs would refuse the rename on every pass; one that
    // holds anything is the player's and stays (rmdir removes only an empty one).
    const QFileInfo place(target);
    if (place.isDir() && !place.isSymLink())
        QDir().rmdir(target);
    return Platform::replaceFile(partPath, target);
}

void PartFile::discard()
{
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
