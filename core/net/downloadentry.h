#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One file to fetch from the update server. Its local path, and its path below the server's
// game folder, are both dir + file.
struct DownloadEntry
{
    QString dir;     // empty for the game folder itself, else folder names each followed by "/"
    QString file;    // the name as the manifest gives it
    qint64 size = 0; // bytes, as the manifest states them; 0 when it states none
    bool sizeKnown = false; // the manifest stated a size: no transfer may deliver more
    QString md5 {};     // as the manifest gives it
    QString sha256 {};  // as the manifest gives it; empty when it gives none
    quint64 key = 0;    // given by the update run when queued; 0 for none
    QString blockMap {};       // the name of its block map beside it, as the manifest gives it; empty for none
    QString blockMapSha256 {}; // the map's SHA-256, as the manifest gives it
};

Q_DECLARE_METATYPE(DownloadEntry)
