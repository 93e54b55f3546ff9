#pragma once

#include "core/publish/manifestwriter.h"

#include <QList>
#include <QString>

struct RetiredList
{
    bool read = false;     // false: the old manifest is missing, unreadable or refused
    QList<RetiredFile> files;
};

// The files the manifest at oldManifestPath listed (as files, or as retired files itself) that
// are not among files, compared as Windows does (letter case aside), with their digest and size.
// Entries without an md5, outside the game folder or naming the launcher's own files are left
// out, and so is the launcher's new image: a launcher never deletes those.
RetiredList retiredSince(const QString &oldManifestPath, const QList<PublishedFile> &files);

// The "RetiredFile" entries of a manifest, with the folder their enclosing elements give them.
QList<RetiredFile> retiredEntries(const QByteArray &manifest);
