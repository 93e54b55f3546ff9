#pragma once

#include <QByteArray>
#include <QString>

// How the manifest and its signature, fetched side by side under their unverified names,
// arrived.
struct ReleaseParts
{
    bool manifestWhole = false;
    bool signatureWhole = false;
    bool signatureAnswered = false; // the server answered for it (a 404, a body refused)
};

// What became of a fetched release.
struct ReleaseVerdict
{
    enum Kind {
        Accepted,    // the manifest now has its final name
        Unreachable, // the network or the server failed to deliver it: not a forged release
        Refused,     // not a release the operator signed, or older than one accepted before
    };
    Kind kind = Unreachable;
    QString reason; // of a refusal, for the trace
    // Of an accepted release: the SHA-256 of the mirror list its manifest names; empty for none.
    QString mirrorListSha256;
};

// Decides on a release fetched with the operator's key publicKey into folder (the game
// folder), and removes the unverified files whatever the outcome. An accepted manifest
// replaces the one in folder; a refused one leaves the folder as it was. Safe on any thread.
ReleaseVerdict acceptRelease(const ReleaseParts &parts, const QByteArray &publicKey, const QString &folder);

// Removes the unverified manifest and signature from folder.
void forgetUnverifiedRelease(const QString &folder);
