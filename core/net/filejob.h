#pragma once

#include "core/net/httpendpoint.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class FlushQueue;
class HttpEngine;

// Timing of the rules every transfer follows; tests shorten them.
struct TransferTiming
{
    int stallMs = 5000;              // no byte for this long: the request is given up
    qint64 rateWindowMs = 60000;     // the window over which the average rate is judged
    qint64 minBytesPerSecond = 256;  // below this over a whole window, the transfer gives up
    int attemptsWithoutProgress = 3; // requests in a row that bring nothing
};

// What a transfer remembers across passes so that a later one can continue its part file.
struct ResumeState
{
    bool remembered = false; // the part file beside the target belongs to this state
    QByteArray validator;    // sent as If-Range
    qint64 total = -1;       // the whole file's length, when known
    QUrl origin;             // the server whose answer the part file began with
    // Requests in a row that brought nothing new, carried into the next pass: an answer that
    // never counts as whole is not asked again and again in every pass.
    int barrenAttempts = 0;
};

// One file brought from the update server into the game folder, as the Downloader runs it: a
// Transfer for most files, or a job a FileJobMaker supplies for some. Whatever the kind, the
// Downloader runs it under the same in-flight limit, counts its bytes in the same speed report,
// drops it on the password demand or DropTransfers, and reports its end the same way. Lives on
// the worker's thread; the Downloader owns it.
class FileJob : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        Whole,            // the target now holds the answer
        Failed,           // the target is as it was; a later pass tries again
        Refused,          // the answer arrived whole but is not the listed file; the target is as it was
        PasswordRequired, // the server wants credentials
        FetchWhole,       // this job is not the way for the file: it is to be asked whole, as a
                          // file without a block map is; the target is as it was
    };

    // What a job found out about the server it asked, beyond its outcome, for the choice of
    // the server of the next request.
    enum class Finding {
        None,
        Stale,       // the server's block map is another release's than the manifest's
        WrongBytes,  // the server's bytes are not the ones the manifest vouches for
        NoBlockRoad, // the server gives no block map or does not answer ranges as asked
        Fault,       // the server failed the request (a cut, a stall, a 5xx, no connection)
        Local,       // the job failed here (the disk), not on the server
    };

    struct Target
    {
        QString dir;
        QString file;
        QUrl url;
        qint64 bound = -1;    // no more bytes than this may arrive; -1 for none
        qint64 size = -1;     // the whole file's length as the manifest states it; -1 unknown
        bool singleAttempt = false; // no retry: the first failure or stall ends it
        bool needsBytes = false;    // an empty body is a failure
        QString local;              // where the file goes, when not dir + file
        QString md5;                // the whole file must have this digest; empty for none
        QString sha256;             // the whole file must have this digest; empty for none
        // The server url is asked from: its trust, credentials and whether HTTP/2 is offered
        // (until a request of it stalls).
        HttpEndpoint endpoint;
        QString blockMap;           // the name of the file's block map beside it; empty for none
        QString blockMapSha256;     // the map's SHA-256, as the manifest gives it
        bool wholeOnly = false;     // fetched whole even when it has a block map

        QString localPath() const { return local.isEmpty() ? dir + file : local; }
    };

    using QObject::QObject;

    // The verified file is put on the disk by queue, together with other jobs' files, before
    // it replaces the target; without one, by the job on its own. Call before start().
    void setFlushQueue(FlushQueue *queue) { flushes = queue; }

    virtual void start() = 0;
    // Gives up at once without reporting; what may serve a later attempt stays on disk.
    virtual void drop() = 0;
    // Asks the server of source (its url and endpoint) from the job's next request on; the
    // router calls it on retrying(), before that request goes out.
    virtual void moveTo(const Target &source) { Q_UNUSED(source) }
    // The bytes held came from two servers: a digest that fails then blames neither.
    virtual bool mixedSources() const { return false; }

    virtual const Target &target() const = 0;
    // The file's bytes this job shows as done: what it holds, or for a job that fetches only
    // pieces of the file, what travelled.
    virtual qint64 received() const = 0;
    virtual ResumeState resumeState() const { return ResumeState(); }
    // The server's answer came to its end, whatever it was; false when the network or the
    // server failed it.
    virtual bool answered() const = 0;
    // The whole file arrived and was verified; it waits for the disk before replacing the
    // target, and has no request open any more.
    virtual bool awaitingDisk() const { return false; }
    // See Finding; None for a job that leaves the judging of its server to its outcome.
    virtual Finding finding() const { return Finding::None; }
    // The bytes of a whole answer that was not the listed file, told apart from other wrong
    // copies: its length and digest. Empty when unknown or when the answer was right.
    virtual QString wrongCopy() const { return QString(); }

signals:
    // A request ended without what it was for and the job asks again at once: the moment a
    // router may move it to another server (moveTo).
    void retrying();
    void progressed(qint64 bytes);
    void networkError(QNetworkReply::NetworkError code);
    // An answer's head arrived, over HTTP/2 or not.
    void answeredOver(bool http2);
    // A request received nothing for the stall time and is asked again.
    void stalled();
    // The bytes this file will cost on the wire, once a job knows they differ from its size
    // (a job that fetches only what changed); may come again when its plan changes.
    void planned(qint64 bytes);
    // A job that reads a local copy before it fetches: bytes read of total so far.
    void readLocally(qint64 bytes, qint64 total);
    // The file arrived and was verified, and now waits for the disk (see awaitingDisk).
    void waitsForDisk();
    void ended(FileJob::Outcome outcome);

protected:
    FlushQueue *flushes = nullptr;
};

// Supplies a job of another kind for the files it is made for; the Downloader makes a
// Transfer for every other file. Called on the worker's thread.
class FileJobMaker
{
public:
    virtual ~FileJobMaker() = default;
    // A job for target, or null for an ordinary Transfer. resume is what an earlier Transfer
    // of the file left (a job that falls back to a Transfer hands it on).
    virtual FileJob *make(HttpEngine *engine, const FileJob::Target &target,
                          const TransferTiming &timing, const ResumeState &resume, QObject *parent) = 0;
};
