#include "core/update/releasecheck.h"

#include "core/buildconfig.h"
#include "core/update/manifest.h"
#include "core/update/rollbackstore.h"

#include <QFile>

namespace {

// Reads at most limit bytes and one more, so that a file beyond the limit cannot pass for one
// cut short at it.
QByteArray readBounded(const QString &path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray content = file.read(limit + 1);
    return content.size() > limit ? QByteArray() : content;
}

}

QByteArray builtInReleaseKey()
{
    return QByteArray(BuildConfig::ReleaseKey);
}

SignatureCheck checkSignedRelease(const QByteArray &manifest, const QByteArray &signature,
                                  const QByteArray &publicKey, const QString &gameFolder)
{
    SignatureCheck check = verifyMinisign(manifest, signature, publicKey);
    if (!check.accepted())
        return check;
    RollbackStore store(gameFolder);
    if (!store.allows(check.timestamp)) {
        check.fault = SignatureFault::Older;
        check.reason = QStringLiteral("release timestamp %1 is older than %2, accepted before")
                           .arg(check.timestamp).arg(store.highest());
        return check;
    }
    QString reason;
    if (!store.accept(check.timestamp, &reason)) {
        check.fault = SignatureFault::NotRecorded;
        check.reason = reason;
    }
    return check;
}

SignatureCheck checkSignedReleaseFiles(const QString &manifestPath, const QString &signaturePath,
                                       const QByteArray &publicKey, const QString &gameFolder)
{
    return checkSignedRelease(readBounded(manifestPath, MaxManifestBytes),
                              readBounded(signaturePath, MaxSignatureBytes), publicKey, gameFolder);
}
