#pragma once

#include "support/httptestserver.h"

#include <QByteArray>
#include <QMap>
#include <QString>

// A game folder as an update server publishes it: files by their path below the game
// folder, served under "/zeph2/" with a manifest "version.xml" built from them.
struct PublishedFolder
{
    QMap<QString, QByteArray> files;       // "Data/a.pak" -> content
    QMap<QString, QString> digestOverride; // path -> "md5" written in the manifest instead
    QByteArray manifestOverride;           // served instead of the built manifest when set

    QByteArray manifest() const;
    // Answers GET /zeph2/<path> from files (404 otherwise), /zeph2/version.xml with the manifest.
    HttpTestServer::Response serve(const HttpTestServer::Request &request) const;
};

QString md5Hex(const QByteArray &content);
