#pragma once

#include "core/net/namedfetches.h"
#include "core/release/releaseacceptance.h"
#include "core/release/releasepairing.h"

#include <QObject>
#include <QString>

// The signed release as the update run fetches it through a Downloader (installed as its
// NamedFetches): the manifest and its signature side by side under their unverified names (see
// OwnNames::unverifiedSuffix), of the main server and then of each mirror in turn until one
// gives both (see ReleasePairing); and, once a release is accepted, the mirror list it names,
// whose mirrors the Downloader is then given. Works on the worker's thread, inside the
// Downloader's calls; reports to the run's thread by signal.
class ReleaseFetch : public QObject, public NamedFetches
{
    Q_OBJECT

public:
    void manifestWanted(Downloader &downloader) override;
    void ended(Downloader &downloader, const QString &file, bool whole, bool answered) override;
    void dropped() override;

    // The accepted, signed manifest names a mirror list of this SHA-256 beside it: fetched of
    // the server that gave the release and, when whole, right and well-formed, its mirrors serve
    // the game files asked for from then on. On the worker's thread.
    void useMirrorList(Downloader &downloader, const QString &sha256);

signals:
    // Instead of FileDownloaded or ManifestFailed for the manifest: both transfers ended.
    // Whether the release is used is not this object's call; the files stay until the next
    // manifest request or the transfers are dropped.
    void fetched(bool manifestWhole, bool signatureWhole, bool signatureAnswered);

private:
    void request(Downloader &downloader);
    void mirrorListEnded(Downloader &downloader, bool whole);
    void forget();

    ReleasePairing pairing;
    QString mirrorListSha256; // of the list asked for
};
