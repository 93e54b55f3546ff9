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

// The digests the manifest states for a file, as lower-case hexadecimal digits.
struct FileDigests
{
    QString md5;    // 32 digits
    QString sha256; // 64 digits

    bool isEmpty() const { return md5.isEmpty(); } // the file could not be read
};

// Both digests of a file's whole content from one read of it; empty when the file cannot be
// opened or read to its end (a folder, for one).
FileDigests fileDigests(const QString &path);

// Digests every file with fileDigests on a pool of two threads of its own while the calling
// thread waits; progress is called on the calling thread about five times a second and once
// more when all are done. The result holds the digests of paths[i] at i, empty for a file that
// could not be read. sizes (same length as paths, or empty) only feed the byte counts of the
// progress.
QList<FileDigests> digestFiles(const QStringList &paths, const QList<qint64> &sizes = {},
                        const DigestProgressFn &progress = {});
