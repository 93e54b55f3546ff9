#pragma once

#include "core/net/connectionuse.h"
#include "core/net/httpendpoint.h"
#include "core/net/filejob.h"
#include "core/net/tlsconfig.h"
#include "core/ownnames.h"
#include "core/net/downloadentry.h"
#include "core/net/namedfetches.h"
#include "core/net/transfer.h"

#include <QList>

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

class FlushQueue;
class VerifiedFiles;
#include <memory>

class HttpEngine;
class QTimer;

// The server a Downloader talks to and the key its releases must be signed with; by default
// the values the launcher was built with.
struct DownloaderOptions
{
    DownloaderOptions();

    UpdateServerAddress server;
    // The operator's minisign public key (the base64 line of its .pub file); empty: the
    // manifest is used unsigned. Carried for the update run, which checks the release; the
    // transfers know nothing of it.
    QByteArray releaseKey;
    // Base addresses of servers holding copies of the game files, after the main one; none by
    // default (the launcher's own are MirrorList::builtIn()). Game files may come from any of
    // them, since the manifest's digests decide; the manifest comes from the main server, and
    // from a mirror only when its owner asks for it there (see fetchNamed).
    QList<QUrl> mirrors;
    // Whether a mirror over https must be vouched for by the server's pinned CA (an operator's
    // private CA) instead of the system's CAs; by default as the launcher was built.
    bool mirrorsPinned;
};

class MirrorRouter;

// Fetches files of the update server into the game folder (the working folder). Lives on a
// worker thread of its own: move it there before the thread starts and connect the thread's
// started() to Connect(), which creates everything the worker owns on that thread and fetches
// the manifest "version.xml" at once (or what an installed NamedFetches asks for in its place).
// Every later file is asked for with Fetch or DownloadFile.
// Each file is a job of its own: a Transfer (part file, resume, bounds, stall clock), or the
// job an installed FileJobMaker supplies for it; this object runs up to MaxInFlight of them at
// once, in the order asked, and reports for all of them.
// A file asked for again while its transfer is waiting or running joins that transfer: one
// transfer per path, and its end is reported once for each request.
class Downloader : public QObject
{
    Q_OBJECT

public:
    // Over HTTP/1.1; a server that answers over HTTP/2 is given ConnectionUse::Http2InFlight.
    static constexpr int MaxInFlight = ConnectionUse::Http1InFlight;

    // Talks to the update server chosen when the launcher was built (without mirrors).
    explicit Downloader(QObject *parent = nullptr);
    // The built-in server's scheme, CA and release key at another host and port (without mirrors).
    Downloader(const QString &host, int port, QObject *parent = nullptr);
    explicit Downloader(const DownloaderOptions &options, QObject *parent = nullptr);
    ~Downloader() override;

    // Text of NetworkError for a transfer that ended with code; empty for NoError.
    static QString errorMessage(QNetworkReply::NetworkError code);

    // The key its releases are checked against; empty when they are used unsigned.
    QByteArray releaseKey() const { return options.releaseKey; }

    // Tests shorten the clocks; call before the thread starts.
    void setTiming(const TransferTiming &timing) { this->timing = timing; }
    // Supplies the jobs of the files it is made for; call before the thread starts.
    void setFileJobMaker(std::shared_ptr<FileJobMaker> maker) { jobMaker = std::move(maker); }
    // Where transfers record the md5 of each file they put in place (see VerifiedFiles). Call
    // before the worker starts.
    void setVerifiedFiles(std::shared_ptr<VerifiedFiles> record) { verified = std::move(record); }
    // Asks for the files its owner names in place of the manifest alone, and reports their ends
    // to it instead of FileDownloaded or ManifestFailed. Call before the worker starts.
    void setNamedFetches(std::shared_ptr<NamedFetches> owner) { named = std::move(owner); }

    // On the worker's thread only, from the NamedFetches owner. The servers game files may come
    // from, in order (0: the main one), and the base address of one of them.
    int serverCount() const;
    QUrl serverAddress(int server) const;
    // Fetches each file from server (an index below serverCount()) side by side, and tells the
    // owner of each one's end. Ignored while the worker waits for a password.
    void fetchNamed(const QList<NamedFile> &files, int server);
    // Game files asked for from now on may also come from these servers, after the known ones.
    void useMirrors(const QList<QUrl> &mirrors);

signals:
    // The server refused a request for lack of valid credentials; every transfer is dropped
    // and the worker waits for Login.
    void PasswordRequired();
    // deltaBytes of all transfers arrived since the previous report (sent every 100 ms, also
    // with 0); downloadSpeed is the average of the last second in KB/s.
    void BytesDownloaded(int deltaBytes, float downloadSpeed);
    // Sent just before each BytesDownloaded: bytes held of the oldest file still in flight,
    // and the key it was asked for with (0 for none).
    void CurrentFileBytes(qint64 bytes, quint64 key);
    // The file asked for with key will cost bytes on the wire in all, not its size: its job
    // fetches only what changed. May come again for the same key when the plan changes.
    void FilePlanned(qint64 bytes, quint64 key);
    // The file asked for with key is being brought up to date from its local copy, of which
    // bytes of total have been read.
    void FileReadLocally(qint64 bytes, qint64 total, quint64 key);
    // A game file's transfer ended; whole is true when the server's answer arrived complete,
    // false when it did not (no connection, a stall, an error status, a cut or oversized body).
    // The target was replaced only by an answer whose bytes are the listed ones: one that
    // arrived whole with other bytes (an error page, a wrong digest in the manifest) is
    // reported whole and left the target as it was, so that the next pass finds it wrong again.
    // FileDownloaded follows for the same file. key is the one of the entry asked for (0 for
    // a file asked for by name); a file asked for twice ends once for each key.
    void FileEnded(QString dir, QString file, bool whole, quint64 key);
    // A transfer ended, whether or not it succeeded; the name carries no folder. Not sent for
    // a manifest that failed to arrive (see ManifestFailed), nor for a named file.
    void FileDownloaded(QString downloadedFile);
    // A request failed; bIsHeavy is always true.
    void NetworkError(QString message, bool bIsHeavy);
    // "version.xml" could not be fetched whole (no connection, a stall, an HTTP status other
    // than success or the password demand, an empty or partial body, over its bound).
    void ManifestFailed();

public slots:
    void Connect();
    // Uses pwd from now on and starts over with the manifest.
    void Login(QString pwd);
    // Fetches "/zeph2/" + dir + file into dir + file; dir is empty or ends in "/".
    void DownloadFile(QString dir, QString file);
    // Like DownloadFile, bounded by the size the manifest states for the entry.
    void Fetch(DownloadEntry entry);
    // Gives up every transfer at once without reporting (the launcher is being replaced).
    void DropTransfers();

private slots:
    void UpdateDownloadInfo();
    void UpdateSpeedInfo();

private:
    HttpEndpoint endpointOf(int server) const;
    Transfer::Target routed(Transfer::Target target, int server) const;
    void enqueue(const Transfer::Target &target, quint64 key = 0);
    void startWaiting();
    FileJob *makeJob(const Transfer::Target &target);
    int requestsOpen() const;
    void transferEnded(FileJob *transfer, FileJob::Outcome outcome);
    quint64 firstKey(const FileJob *transfer) const;
    QTimer *createTimer(int intervalMs, void (Downloader::*slot)());

    const DownloaderOptions options;
    TransferTiming timing;
    std::shared_ptr<FileJobMaker> jobMaker;

    float speed = 0;
    // 64-bit so that game files over 2 GiB are counted right; only deltas cross to the window.
    qint64 bytesReceived = 0;
    qint64 bytesReported = 0;
    qint64 bytesSinceSample = 0;
    QString password;
    HttpEndpoint mainServer; // with the player's credentials
    QElapsedTimer speedClock;
    QTimer *speedTimer = nullptr;
    QTimer *downloadInfoTimer = nullptr;
    HttpEngine *engine = nullptr; // every request of the worker, under one scheduler
    FlushQueue *flushes = nullptr; // finished files on their way to the disk
    std::shared_ptr<VerifiedFiles> verified;
    std::shared_ptr<NamedFetches> named;
    MirrorRouter *router = nullptr;
    QHash<QString, int> namedServers; // by local path: the named files and where each is asked
    QList<FileJob *> running;             // in the order asked
    QList<Transfer::Target> waiting;      // asked for, not yet started
    QHash<QString, ResumeState> resumable; // by path: part files a later request may continue
    // By local path of the transfers waiting or running: the keys of the requests that
    // transfer answers, in the order asked.
    QHash<QString, QList<quint64>> requests;
    bool awaitingLogin = false;
    InFlightLimit inFlight;
};
