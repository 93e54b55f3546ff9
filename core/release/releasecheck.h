#pragma once

#include "core/release/releasesignature.h"

#include <QByteArray>
#include <QString>

// The operator's public keys this launcher was built with (base64 lines, one a line; any one
// may sign a release); empty when releases are not signed.
QByteArray builtInReleaseKey();

// True when this launcher uses a manifest only once its signature has been checked.
inline bool releaseSignatureRequired() { return !builtInReleaseKey().isEmpty(); }

// The system clock, in Unix seconds.
qint64 currentUnixTime();

// Decides whether a fetched manifest may be used: signature must be a minisign signature of
// manifest made with publicKey (see verifyMinisign), its signed expiry, if any, must not have
// passed at now (Unix seconds), and its timestamp must not be older than the newest release
// gameFolder accepted before (see RollbackStore). On acceptance the
// timestamp is recorded in gameFolder; on refusal nothing is written anywhere. The reason of a
// refusal names the check that failed, for the trace.
SignatureCheck checkSignedRelease(const QByteArray &manifest, const QByteArray &signature,
                                  const QByteArray &publicKey, const QString &gameFolder,
                                  qint64 now = currentUnixTime());

// The same for the manifest and signature as files (a file that is missing, unreadable or
// larger than a manifest or signature may be counts as empty).
SignatureCheck checkSignedReleaseFiles(const QString &manifestPath, const QString &signaturePath,
                                       const QByteArray &publicKey, const QString &gameFolder,
                                       qint64 now = currentUnixTime());
