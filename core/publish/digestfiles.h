#pragma once

#include <QList>
#include <QStringList>

#include <functional>

struct DigestProgress
{
    int filesDone = 0;
    int filesTotal = 0;
    qint64 bytesDone = 0;  // sizes of the files done, as the caller gave them
    qint64 bytesTotal = 0;
};

using DigestProgressFn = std::function<void(const DigestProgress &)>;

// Digests every file with FileMd5 on a pool of two threads of its own while the calling thread
// waits; progress is called on the calling thread about five times a second and once more when
// all are done. The result holds the digest of paths[i] at i, empty for a file that could not
// be read. sizes (same length as paths, or empty) only feed the byte counts of the progress.
QStringList digestFiles(const QStringList &paths, const QList<qint64> &sizes = {},
                        const DigestProgressFn &progress = {});
