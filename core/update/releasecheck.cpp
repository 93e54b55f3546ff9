/*
 * Puts a release through its gates in a fixed order: verifyMinisign proves the signature, then
 * RollbackStore compares the signed timestamp with the game folder's record, then the record is
 * raised. The timestamp comes from signed text, so it must not reach the store before the
 * signature is accepted. The file variant only loads both inputs and joins the same path.
 */
#include "core/update/releasecheck.h"

#include "core/buildconfig.h"
#include "core/platform/boundedread.h"
#include "core/update/manifest.h"
#include "core/update/rollbackstore.h"

namespace {

// A file that is missing, unreadable or over its limit counts as empty.
QByteArray readOrEmpty(const QString &path, qint64 limit)
{
    QByteArray content;
    readBounded(path, limit, &content);
    return content;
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
    // With 200 on record, 150 is refused while 200 passes, so the release accepted last can be
    // checked again.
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
    return checkSignedRelease(readOrEmpty(manifestPath, MaxManifestBytes),
                              readOrEmpty(signaturePath, MaxSignatureBytes), publicKey, gameFolder);
}
