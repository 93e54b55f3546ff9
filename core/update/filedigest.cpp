#include "core/update/filedigest.h"

#include "core/platform/digest.h"

#include <QFile>

namespace {
// Large enough that per-call overhead vanishes, small enough that a cancelled check pass
// stops within one read.
constexpr int BlockSize = 1024 * 1024;
}

FileDigest digestFile(const QString &file, const std::atomic<bool> *cancelled)
{
    FileDigest result;
    result.stat = Platform::statFile(file);
    // Opening a FIFO would wait for a writer for ever, and a device never ends.
    if (result.stat.kind != Platform::FileStat::Kind::Regular)
        return result;

    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return result;
    Platform::Md5Hash hash;
    QByteArray block(BlockSize, Qt::Uninitialized);
    for (;;) {
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            return result;
        const qint64 n = f.read(block.data(), BlockSize);
        if (n < 0)
            return result; // a digest of half a file would only cause a pointless download
        if (n == 0)
            break;
        hash.addData(block.constData(), n);
    }
    const QByteArray digest = hash.result();
    if (digest.isEmpty())
        return result;
    result.md5 = QString::fromLatin1(digest.toHex());
    result.stable = Platform::statFile(file) == result.stat;
    return result;
}

QString FileMd5(const QString &file, const std::atomic<bool> *cancelled)
{
    return digestFile(file, cancelled).md5;
}
