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
    qint32 size = 0; // bytes, as the manifest states them; only used to show progress
};

Q_DECLARE_METATYPE(DownloadEntry)
