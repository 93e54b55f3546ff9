#pragma once

#include "core/net/downloadentry.h"
#include "core/ownnames.h"

#include <QObject>
#include <QString>

#include <memory>

class QThreadPool;
class VerifiedFiles;
struct CheckPassRun;

// One check pass of the game folder against the manifest: reads and walks the manifest,
// digests the local files it names and reports the files to fetch, in manifest order.
// Everything but assembling the result runs on a small thread pool of the pass's own, at low
// priority, so the window stays responsive while a large folder is read; the pool is never
// the global one, so ending the process never waits for it.
class CheckPass : public QObject
{
    Q_OBJECT

public:
    // gameFolder: the folder the manifest's paths are relative to; empty means the working
    // folder at the time start() is called.
    explicit CheckPass(const QString &gameFolder = QString(), QObject *parent = nullptr);
    // Abandons a running pass. Waits only a moment for the pool's tasks, which stop at their
    // next 1 MiB block; one that is still busy after that is left to finish on its own.
    ~CheckPass() override;

    bool isRunning() const;

    // The "md5" that the manifest of the last finished pass gives the launcher image
    // "Pellwick_new.exe" at the top of the game folder (its first listing); empty when it is
    // not listed. Already set when finished() is emitted.
    QString publishedLauncherMd5() const;
    // Its "sha256" in the same listing; empty when not given.
    QString publishedLauncherSha256() const { return launcherSha256; }
    // The first listed file (folder + name) of the last finished pass whose place is taken by
    // a folder that is not empty: it is not queued, as no transfer could put it there. Empty
    // when there is none. Already set when finished() is emitted.
    QString blockedFile() const { return blocked; }

    // Whether digests kept from earlier passes in the game folder (see DigestCache) are used;
    // when not, every file is read again, and the cache is written anew. On by default.
    void setUseDigestCache(bool use) { useDigestCache = use; }
    // Digests the transfers of this run recorded for the files they put in place: a file whose
    // stat is still the recorded one is not read again. None by default; not used while the
    // digest cache is off, when every file is read.
    void setVerifiedFiles(std::shared_ptr<const VerifiedFiles> record) { verified = std::move(record); }
    // How many files the last finished pass read; the others' digests came from the cache or
    // from the transfers' record.
    int filesRead() const { return lastFilesRead; }
    // The bytes of the files the last finished pass read.
    qint64 bytesRead() const { return lastBytesRead; }

public slots:
    // Starts a pass over manifestFile (relative to the game folder). A pass still running is
    // abandoned without result.
    void start(const QString &manifestFile = OwnNames::manifest());
    // Abandons the running pass; neither finished() nor failed() is emitted for it.
    void cancel();

signals:
    // checked of total distinct local files digested so far; reports are coalesced.
    void progress(int checked, int total);
    // The files to fetch, in manifest order (a file listed twice is queued twice), and the
    // sum of their sizes in KB, each rounded toward zero, at most the largest qint32.
    void finished(const QList<DownloadEntry> &queue, qint32 totalKB);
    // Sent instead of finished() when the manifest cannot be used: missing, unreadable, not
    // well-formed, refused by a limit, or listing no file at all. Nothing about the folder is
    // known then.
    void failed();

private:
    friend struct CheckPassRun;
    void onProgress(const std::shared_ptr<CheckPassRun> &run);
    void onDone(const std::shared_ptr<CheckPassRun> &run);
    void onFailed(const std::shared_ptr<CheckPassRun> &run);
    void abandon();

    QString gameFolder;
    QThreadPool *pool;
    std::shared_ptr<CheckPassRun> current;
    QString launcherMd5;
    QString launcherSha256;
    QString blocked;
    bool useDigestCache = true;
    int lastFilesRead = 0;
    qint64 lastBytesRead = 0;
    std::shared_ptr<const VerifiedFiles> verified;
};
