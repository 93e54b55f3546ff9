#pragma once

#include "core/net/downloadentry.h"
#include "core/update/fetchattempts.h"
#include "core/update/fetchqueue.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class CheckPass;
class Downloader;
class FileOperations;
class InstanceLock;
class PassDelay;
class ReleaseAcceptor;
class ReleaseFetch;
struct ReleaseVerdict;

// One update of the game folder, from the manifest to "complete", without a window: a check
// pass builds the queue, the queue is fetched several files at a time by the Downloader, and a
// new check pass runs until one finds nothing to fetch. Files that keep failing end the update
// after three passes (see FetchAttempts); passes that fetch nothing are spaced out by a
// PassDelay. A signed release is accepted (off this thread) before any pass reads it, and a
// newly fetched launcher image is swapped in. Lives on the thread of whoever draws it; the
// Downloader may live on a thread of its own.
//
// What the player sees comes out as signals, in the order the window is to show them.
class UpdateRun : public QObject
{
    Q_OBJECT

public:
    // Replaces the file operations and the process start of the self-update (tests make them fail).
    using StartSuccessor = std::function<bool(const QString &program, const QStringList &arguments)>;

    // releaseKey: the operator's public key the Downloader's releases are checked against;
    // empty when the manifest is used unsigned.
    explicit UpdateRun(const QByteArray &releaseKey, QObject *parent = nullptr);
    ~UpdateRun() override;

    // Hears the worker's reports and asks it for files. Once, before the worker starts.
    void attach(Downloader *worker);
    // With a release key: what fetches the release through the worker once attached, and whose
    // fetched() the run decides on; null without a key.
    ReleaseFetch *releaseFetch() const { return releaseParts.get(); }

    // Takes ownership of the clock between passes; call before the first pass.
    void setPassDelay(PassDelay *delay);
    // See CheckPass::setUseDigestCache.
    void setUseDigestCache(bool use);
    // A start seam replaces the wait for the successor too (see setSuccessorWait): a test's
    // successor notes no start.
    void setSelfUpdateSeams(FileOperations *files, StartSuccessor start);
    // How long after starting its successor this launcher waits for it to note its first start
    // (see SuccessorMark) before it takes the folder back and goes on updating with its own
    // image; 0: it quits at once. 30 s by default.
    void setSuccessorWait(int ms) { successorWaitMs = ms; }
    // The game folder's lock, released for the successor after a self-update.
    void setInstanceLock(InstanceLock *lock);

    // True once the launcher is being replaced: nothing more is fetched in this process.
    bool isRestarting() const { return restarting; }

public slots:
    // A check pass of the folder against the manifest "version.xml".
    void stage2();
    // Fetches the queue of the last pass, or ends the update when it is empty.
    void stage3();
    // A transfer ended; the manifest's report starts a pass.
    void fileDownloaded(const QString &downloadedFile);
    // Swaps in a new launcher image fetched in this run.
    void updateMySelf();
    void bytesDownloaded(int deltaBytes, float downloadSpeed);
    // The player gave a password: a new manifest follows, and files that kept failing may be
    // right on it.
    void loggedIn();
    // The player turned the password prompt down: nothing more is fetched in this start.
    void manifestFailed();

signals:
    // The status line.
    void status(const QString &message);
    // The current file's bar (the lower one) and the whole update's: ranges start at 0.
    void fileBarRange(int maximum);
    void fileBarValue(int value);
    void totalBarRange(int maximum);
    void totalBarValue(int value);
    // Whether the game may be started now; true at the end of the update ("complete"), and
    // when the folder is to be played as it is.
    void playAllowed(bool complete);
    // The server wants a password; every transfer was dropped. Answer with the worker's Login
    // and loggedIn(), or with manifestFailed().
    void passwordDemanded();
    // Asks the worker for a queued file.
    void fetch(DownloadEntry entry);
    // A new launcher image was swapped in and its successor started: the application quits.
    void swapped();

private slots:
    void checkPassFinished(const QList<DownloadEntry> &queue, qint32 queuedKB);
    void fileEnded(const QString &dir, const QString &file, bool whole, quint64 key);
    void currentFileBytes(qint64 bytes, quint64 key);
    void filePlanned(qint64 bytes, quint64 key);
    void fileReadLocally(qint64 bytes, qint64 total, quint64 key);
    void passwordRequired();
    void releaseRefused(const QString &reason);
    void releaseFetched(bool manifestWhole, bool signatureWhole, bool signatureAnswered);

private:
    void releaseDecided(const ReleaseVerdict &verdict);
    void fillTransfers();
    void dropTransfers();
    void fillBars();
    void drawFileBar();
    void drawFileBar(qint64 done, qint64 total);
    // At the end of an update that fetched nothing: swaps in a new image left by an earlier
    // start. True when the launcher is restarting, and the update must not be shown as done.
    bool retryPendingSelfUpdate();
    void swapInNewImage(const QString &runningImage);
    void awaitSuccessor(FileOperations &files);

    ReleaseAcceptor *releaseAcceptor; // decides on releases off this thread
    std::shared_ptr<ReleaseFetch> releaseParts; // shared with the worker, on whose thread it works
    Downloader *downloader = nullptr;
    CheckPass *checkPass = nullptr;
    PassDelay *passDelay = nullptr; // spaces out passes while the server is away
    FetchQueue queue;
    FetchAttempts fetchAttempts;
    int endedEchoes = 0; // FileDownloaded reports still to come for ended game files
    qint32 totalKB = 0;
    qint64 downloadedBytes = 0;
    DownloadEntry currentEntry; // the file the bars and the progress text follow
    qint64 fileBytes = 0;
    // The file whose local copy is being read before its blocks are fetched (0: none), and
    // how far: the file bar shows the read while it lasts.
    quint64 readingKey = 0;
    qint64 readBytes = 0;
    qint64 readTotal = 0;

    // Self-update.
    bool restarting = false;
    bool selfUpdateTried = false; // a swap was attempted in this run
    InstanceLock *instanceLock = nullptr;
    FileOperations *fileOperations = nullptr;
    StartSuccessor startSuccessor;
    int successorWaitMs = 30000;
};
