#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// A server as every request to it is made: its address, how far it is trusted over TLS and the
// credentials it is offered. One value, handed whole to whoever asks that server, so that the
// rules of a server travel together and are never rebuilt field by field.
struct HttpEndpoint
{
    QUrl base; // scheme://host:port, possibly with a path prefix; never with user info
    // https only: the CAs trusted for this server, in PEM. With them the system's CAs are not
    // trusted, and the verified chain's root must carry the public key of one of them (a CA of
    // the same name with another key is another CA). Empty: the system's CAs.
    QByteArray caPem;
    // Offered as HTTP Basic credentials only when both are non-empty.
    QString user;
    QString password;
    // https only: HTTP/2 is offered during the handshake; the server chooses. Plain http is
    // always HTTP/1.1: cleartext HTTP/2 is an upgrade proxies and old servers get wrong.
    bool http2 = true;

    bool encrypted() const { return base.scheme() == QLatin1String("https"); }
    bool isValid() const;
    // base with path (decoded, starting with "/") after base's own path.
    QUrl url(const QString &path) const;
    // scheme://host:port of base: what connection limits and origins are counted by.
    QString origin() const;
    static QString originOf(const QUrl &url);
};
