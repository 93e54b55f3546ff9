#include "core/update/releasefetch.h"

#include "core/net/downloader.h"
#include "core/ownnames.h"
#include "core/release/mirrorlist.h"

#include <QDebug>
#include <QFile>

namespace {

// Where the manifest, its signature and the mirror list wait for their check, beside their
// final place.
QString unverified(const QString &name)
{
    return name + OwnNames::unverifiedSuffix();
}

}

void ReleaseFetch::manifestWanted(Downloader &downloader)
{
    pairing.start();
    request(downloader);
}

// The manifest and its signature, side by side of the pairing's server.
void ReleaseFetch::request(Downloader &downloader)
{
    // Nothing may read the manifest before its signature has been checked, so it does not
    // take its final name until then. A manifest that does not arrive at once is a manifest
    // that did not arrive: the player may play with what is installed instead of waiting for
    // a hung server.
    forget();
    NamedFile manifest;
    manifest.file = OwnNames::manifest();
    manifest.local = unverified(manifest.file);
    manifest.bound = OwnNames::MaxManifestBytes;
    NamedFile signature;
    signature.file = OwnNames::signature();
    signature.local = unverified(signature.file);
    signature.bound = OwnNames::MaxSignatureBytes;
    downloader.fetchNamed({manifest, signature}, pairing.server());
}

void ReleaseFetch::ended(Downloader &downloader, const QString &file, bool whole, bool answered)
{
    if (file == OwnNames::mirrorList()) {
        mirrorListEnded(downloader, whole);
        return;
    }
    const ReleasePairing::Step step =
        pairing.ended(file == OwnNames::manifest(), whole, answered, downloader.serverCount());
    if (step == ReleasePairing::Step::Waiting)
        return;
    if (step == ReleasePairing::Step::AskNext) {
        qDebug().noquote() << "Downloader::ManifestMirror" << downloader.serverAddress(pairing.server()).toDisplayString();
        request(downloader);
        return;
    }
    const ReleaseParts parts = pairing.arrived();
    emit fetched(parts.manifestWhole, parts.signatureWhole, parts.signatureAnswered);
}

void ReleaseFetch::dropped()
{
    forget();
}

void ReleaseFetch::useMirrorList(Downloader &downloader, const QString &sha256)
{
    NamedFile list;
    list.file = OwnNames::mirrorList();
    list.local = unverified(list.file);
    list.bound = MirrorList::MaxListBytes;
    list.sha256 = sha256;
    mirrorListSha256 = sha256;
    downloader.fetchNamed({list}, pairing.server());
}

void ReleaseFetch::mirrorListEnded(Downloader &downloader, bool whole)
{
    QFile file(unverified(OwnNames::mirrorList()));
    QList<QUrl> published;
    QString error = QStringLiteral("it did not arrive whole with the published digest");
    if (whole && file.open(QIODevice::ReadOnly)
        && MirrorList::parsePublished(file.read(MirrorList::MaxListBytes + 1), mirrorListSha256, &published, &error)) {
        downloader.useMirrors(published);
    } else {
        // The built-in servers carry on alone; the release itself is not in question.
        qDebug().noquote() << "Downloader::MirrorList refused:" << error;
    }
    file.close();
    file.remove();
}

// What was asked before counts no more.
void ReleaseFetch::forget()
{
    pairing.asked();
    QFile::remove(unverified(OwnNames::manifest()));
    QFile::remove(unverified(OwnNames::signature()));
}
