#pragma once

#include <QByteArray>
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
};
