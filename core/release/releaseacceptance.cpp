#include "core/release/releaseacceptance.h"

#include "core/ownnames.h"
#include "core/platform/filereplace.h"
#include "core/release/publishedmirrors.h"
#include "core/release/releasecheck.h"

#include <QDebug>
#include <QDir>
#include <QFile>

namespace {

QString unverified(const QString &folder, const QString &name)
{
    return QDir(folder).filePath(name + OwnNames::unverifiedSuffix());
}

}

void forgetUnverifiedRelease(const QString &folder)
{
    QFile::remove(unverified(folder, OwnNames::manifest()));
    QFile::remove(unverified(folder, OwnNames::signature()));
}

ReleaseVerdict acceptRelease(const ReleaseParts &parts, const QByteArray &publicKey, const QString &folder)
{
    ReleaseVerdict verdict;
    // An outage is not a forged release: the player is told the server cannot be reached.
    if (!parts.manifestWhole || (!parts.signatureWhole && !parts.signatureAnswered)) {
        forgetUnverifiedRelease(folder);
        return verdict;
    }
    // A signature the server answered for but did not give (404: none published) leaves the
    // release unsigned, which is refused like one that does not verify.
    verdict.kind = ReleaseVerdict::Refused;
    verdict.reason = QStringLiteral("the signature could not be fetched");
    if (parts.signatureWhole) {
        const QString manifest = unverified(folder, OwnNames::manifest());
        const SignatureCheck check = checkSignedReleaseFiles(
            manifest, unverified(folder, OwnNames::signature()), publicKey, folder);
        verdict.reason = check.reason;
        if (check.accepted() && Platform::replaceFile(manifest, QDir(folder).filePath(OwnNames::manifest()))) {
            forgetUnverifiedRelease(folder);
            // The trace keeps the name it had when the transfers decided this.
            qDebug() << "Downloader::ReleaseAccepted" << check.timestamp;
            verdict.kind = ReleaseVerdict::Accepted;
            verdict.reason.clear();
            verdict.mirrorListSha256 = publishedMirrorListSha256(QDir(folder).filePath(OwnNames::manifest()));
            return verdict;
        }
    }
    forgetUnverifiedRelease(folder);
    qDebug().noquote() << "Downloader::ReleaseRefused" << verdict.reason;
    return verdict;
}
