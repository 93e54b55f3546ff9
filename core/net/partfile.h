#pragma once

#include "core/net/digestpipe.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>

// Where a transfer's bytes go until the answer is known to be whole: "<target>.pellwick-part"
// beside the target, so that the final replace is a rename on one file system. The target is
// touched only by commit(). The bytes are hashed as they are written (off the writing thread,
// by DigestPipe), so that checking them against the manifest never reads the file a second time.
// Past a file's first InlineWriteBytes the writes themselves leave the caller's thread too: a
// pool thread writes them in order, at most MaxQueuedWriteBytes waiting (write() waits beyond
// that). A write that failed there fails the next write(), closeWritten() and commit().
class PartFile
{
public:
    struct Digests
    {
        QString md5;    // 32 lower-case hexadecimal digits; empty when not asked for or unknown
        QString sha256; // 64 lower-case hexadecimal digits; empty when not asked for or unknown
    };

    // withSha256: the bytes are also hashed with SHA-256; withMd5: with MD5. A digest nobody
    // will compare costs a core's time on a large file for nothing.
    static constexpr qint64 InlineWriteBytes = 64 * 1024;
    static constexpr qint64 MaxQueuedWriteBytes = qint64(2) * 1024 * 1024;

    explicit PartFile(const QString &target, bool withSha256 = false, bool withMd5 = true);
    ~PartFile();
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;

    // The part file of target, in target's folder. A name too long for the file system with
    // the suffix added gets a short one made from a digest of the name, still ending in the
    // suffix; every user of part files takes the name from here.
    static QString pathFor(const QString &target);
    // The part file of a job that assembles target from pieces (a block update), kept apart
    // from the whole-file transfer's so that neither takes the other's bytes for its own:
    // "<target>.pellwick-blocks", an own name no listed file can have.
    static QString assemblyPathFor(const QString &target);
    // Puts a closed part file (one whose bytes were checked by whoever wrote it) on the disk
    // and renames it over target, as commit() does. On failure the target is as it was.
    static bool commitFile(const QString &partPath, const QString &target);
    // Makes path fit to be written as a part file: whatever stands there that is not a plain
    // regular file (a symbolic link, wherever it points, a folder, a device) is removed, a link
    // itself and never what it points to; with keep, a regular file stays for appending. False
    // when something stays that is not a regular file. A part file is written only after this,
    // so bytes never go through a link planted beside the target.
    static bool claim(const QString &path, bool keep);

    QString target() const { return targetPath; }
    // Bytes held, whether or not the file is open (bytes still on their way to it included).
    qint64 length() const;
    // Opens for writing, creating missing folders; keeps the bytes held when append is true,
    // else starts empty. Bytes held that were not written through this object (a part file of
    // an earlier start) are hashed here, once.
    bool open(bool append);
    bool write(const QByteArray &bytes);
    void close();
    // The digests of everything held. Ends the hashing: call once, when the bytes are complete.
    Digests digests();
    // Puts the bytes on the disk, closes and renames the part file over the target (an empty
    // folder in the target's place is removed first). On failure the target is as it was.
    bool commit();
    // commit() in two steps, for callers that put many part files on the disk at once between
    // them: closes the file, false when a write failed; then, once its bytes are known to be on
    // the disk, renames it over the target as commit() does.
    bool closeWritten();
    bool replaceTarget();
    // Closes and removes the part file; bytes still on their way to it are dropped.
    void discard();

    // Renames a part file whose bytes are on the disk over target, as commit() does.
    static bool replaceTarget(const QString &partPath, const QString &target);

private:
    struct Writer;

    static QString withSuffix(const QString &target, const QString &suffix);
    void restartDigests();
    bool hashHeld();
    void hash(const QByteArray &bytes);
    bool settleWrites();

    QString targetPath;
    QFile file;
    const bool withSha256;
    const bool withMd5;
    std::unique_ptr<DigestPipe> pipe;
    std::shared_ptr<Writer> writer; // while open
    qint64 openLength = 0;          // while open: the bytes held, those still on their way included
    qint64 hashed = -1; // bytes of the file the digests have seen; -1 when they are not in step
};
