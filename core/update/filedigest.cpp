#include "core/update/filedigest.h"

#include <QCryptographicHash>
#include <QFile>

namespace {
// Large enough that per-call overhead vanishes, small enough that a cancelled check pass
// stops within one read.
constexpr int BlockSize = 1024 * 1024;
}

QString FileMd5(const QString &file, const std::atomic<bool> *cancelled)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QString();

    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray block(BlockSize, Qt::Uninitialized);
    for (;;) {
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            return QString();
        const qint64 n = f.read(block.data(), BlockSize);
        if (n < 0)
            return QString(); // a digest of half a file would only cause a pointless download
        if (n == 0)
            break;
        hash.addData(block.constData(), int(n));
    }
    return QString::fromLatin1(hash.result().toHex());
}
