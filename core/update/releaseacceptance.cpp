#include "core/update/releaseacceptance.h"

#include "core/ownnames.h"
#include "core/platform/filereplace.h"
#include "core/update/releasecheck.h"

#include <QDebug>
#include <QDir>
#include <QFile>

namespace {

QString unverified(const QString &name)
{
    return name + OwnNames::unverifiedSuffix();
}

}

void forgetUnverifiedRelease()
{
    QFile::remove(unverified(OwnNames::manifest()));
    QFile::remove(unverified(OwnNames::signature()));
}

ReleaseVerdict acceptRelease(const ReleaseParts &parts, const QByteArray &publicKey)
{
    ReleaseVerdict verdict;
    // An outage is not a forged release: the player is told the server cannot be reached.
    if (!parts.manifestWhole || (!parts.signatureWhole && !parts.signatureAnswered)) {
        forgetUnverifiedRelease();
        return verdict;
    }
    // A signature the server answered for but did not give (404: none published) leaves the
    // release unsigned, which is refused like one that does not verify.
    verdict.kind = ReleaseVerdict::Refused;
    verdict.reason = QStringLiteral("the signature could not be fetched");
    if (parts.signatureWhole) {
        const QString manifest = unverified(OwnNames::manifest());
        const SignatureCheck check = checkSignedReleaseFiles(
            manifest, unverified(OwnNames::signature()), publicKey, QDir::currentPath());
        verdict.reason = check.reason;
        if (check.accepted() && Platform::replaceFile(manifest, OwnNames::manifest())) {
            forgetUnverifiedRelease();
            // The trace keeps the name it had when the transfers decided this.
            qDebug() << "Downloader::ReleaseAccepted" << check.timestamp;
            verdict.kind = ReleaseVerdict::Accepted;
            verdict.reason.clear();
            return verdict;
        }
    }
    forgetUnverifiedRelease();
    qDebug().noquote() << "Downloader::ReleaseRefused" << verdict.reason;
    return verdict;
}
