#pragma once

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

// Where the update server answers and how far it is trusted, as the launcher was built.
struct UpdateServerAddress
{
    QString scheme; // "http" or "https"
    QString host;
    int port = 0;
    QByteArray caPem; // https only: the CAs trusted for it; empty: the system's

    // The values this launcher was built with.
    static UpdateServerAddress builtIn();

    bool encrypted() const { return scheme == QLatin1String("https"); }

    // scheme://host:port with no path, user or password: the one place transfers take the
    // server's address from.
    QUrl baseUrl() const;

    // The TLS settings every request to the server uses (see updateServerTlsConfiguration).
    QSslConfiguration tlsConfiguration() const;
};

// TLS 1.2 or later with the peer always verified. With caPem, exactly the certificates it
// holds are trusted (the system's are not, so only the operator's CA can vouch for the
// server); a caPem that holds no certificate trusts nothing. Without, the system's CAs.
QSslConfiguration updateServerTlsConfiguration(const QByteArray &caPem);

// Whether a verified peer chain (the reply's sslConfiguration().peerCertificateChain(), read
// once it is encrypted) has one of the CAs in caPem as its root: followed from the peer's
// certificate, each certificate signed by the next, it reaches one with the CA's public key
// (subjectPublicKeyInfo) or one the CA's key signed, as a chain that stops short of its root
// (the server need not send it) does. Names are never compared: a CA of the same name with
// another key is another CA. True without caPem. Not every TLS backend of Qt drops the
// system's CAs when given its own (Windows' schannel adds them), so a transfer that pins a CA
// checks this too and aborts when it is false.
bool chainEndsAtPinnedCa(const QList<QSslCertificate> &chain, const QByteArray &caPem);

// Whether this Qt can make TLS connections at all (on Windows it needs its TLS libraries
// beside the launcher).
bool tlsAvailable();
