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
    // Block maps: path of a listed file -> its map's bytes, served beside it under
    // "<name>.pellwick-blockmap" and named in the manifest, but not listed as a game file.
    QMap<QString, QByteArray> blockMaps;
    bool ranges = false; // single-range requests for listed files are answered with a 206

    static QString blockMapName(const QString &path);

    QByteArray manifest() const;
    // Answers GET /zeph2/<path> from files (404 otherwise), /zeph2/version.xml with the manifest.
    HttpTestServer::Response serve(const HttpTestServer::Request &request) const;
};

QString md5Hex(const QByteArray &content);
QString sha256Hex(const QByteArray &content);
// A 206 with the bytes of content that a "bytes=first-last" Range header asks for, and for
// several ranges ("bytes=a-b,c-d") a multipart/byteranges 206 of them as nginx sends it; an
// ordinary 200 when there is no such header.
HttpTestServer::Response rangeAnswer(const HttpTestServer::Request &request, const QByteArray &content);
