/*
 * Decides in a fixed order whether a release may be used: signature, signed expiry, comparison
 * with the timestamp kept in the game folder, and last the record of the new one. The later steps
 * rely on fields that verifyMinisign has proven, and the first failure is returned with its own
 * fault. The file variant only reads both files and hands them to the same decision.
 */
#include "core/release/releasecheck.h"

#include "core/buildconfig.h"
#include "core/platform/boundedread.h"
#include "core/manifest/manifest.h"
#include "core/release/rollbackstore.h"

#include <QDateTime>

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

qint64 currentUnixTime()
{
    return QDateTime::currentSecsSinceEpoch();
}

SignatureCheck checkSignedRelease(const QByteArray &manifest, const QByteArray &signature,
                                  const QByteArray &publicKey, const QString &gameFolder, qint64 now)
{
    SignatureCheck check = verifyMinisign(manifest, signature, publicKey);
    if (!check.accepted())
        return check;
    // An operator who stops publishing must not leave a release that a mirror, or anyone who
    // kept a copy, can hand to a fresh install for ever.
    if (check.expires >= 0 && now >= check.expires) {
        // The expiry second itself is already too late: expires:1000 passes at 999 and is refused
        // at 1000, while -1 (none) skips the test.
        check.fault = SignatureFault::Expired;
        check.reason = QStringLiteral("the release expired at %1 (expires:%2)")
                           .arg(QDateTime::fromSecsSinceEpoch(check.expires, Qt::UTC).toString(Qt::ISODate))
                           .arg(check.expires);
        return check;
    }
    RollbackStore store(gameFolder);
    if (!store.allows(check.timestamp)) {
        check.fault = SignatureFault::Older;
        check.reason = QStringLiteral("release timestamp %1 is older than %2, accepted before")
                           .arg(check.timestamp).arg(store.highest());
        return check;
    }
    QString reason;
    // accept() reads the kept value again, so a record raised since allows() still refuses the
    // release, then as NotRecorded.
    if (!store.accept(check.timestamp, &reason)) {
        check.fault = SignatureFault::NotRecorded;
        check.reason = reason;
    }
    return check;
}

SignatureCheck checkSignedReleaseFiles(const QString &manifestPath, const QString &signaturePath,
                                       const QByteArray &publicKey, const QString &gameFolder, qint64 now)
{
    return checkSignedRelease(readOrEmpty(manifestPath, MaxManifestBytes),
                              readOrEmpty(signaturePath, MaxSignatureBytes), publicKey, gameFolder, now);
}
