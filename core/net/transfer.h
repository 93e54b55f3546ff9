#pragma once

#include "core/net/contentdecoder.h"
#include "core/net/partfile.h"
#include "core/net/transferpolicy.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QTimer;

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
};

// One file fetched from the update server into its part file: its own requests (resuming
// with Range after a break), its bounds and its own stall clock, for every answer whether its
// body is kept or not. The target is replaced only by a whole 2xx answer whose bytes are the
// ones the manifest lists. Lives on the worker's thread; the coordinator owns it.
class Transfer : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        Whole,            // the target now holds the answer
        Failed,           // the target is as it was; a later pass tries again
        Refused,          // the answer arrived whole but is not the listed file; the target is as it was
        PasswordRequired, // the server wants credentials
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
        bool encrypted = false;     // https: every request carries tls
        QSslConfiguration tls;
        QByteArray pinnedCa;        // the server's chain must end at one of these; empty for any
        bool http2 = true;          // https: HTTP/2 is offered until a request of it stalls

        QString localPath() const { return local.isEmpty() ? dir + file : local; }
    };

    Transfer(QNetworkAccessManager *manager, const Target &target, const TransferTiming &timing,
             const ResumeState &resume, QObject *parent = nullptr);
    ~Transfer() override;

    void start();
    // Asks the server of source (its url, encrypted, tls, pinnedCa and http2) from the next
    // request on; called on retrying, before that request goes out.
    void moveTo(const Target &source);
    // Gives up at once without reporting; the part file stays for a later resume.
    void drop();

    const Target &target() const { return what; }
    // Bytes of the file held so far (resumed bytes included).
    qint64 received() const { return held; }
    ResumeState resumeState() const { return resume; }
    // The server's answer came to its end, whatever it was (a status other than 5xx, or a body
    // that arrived whole but is refused); false when the network or the server failed it.
    bool answered() const { return serverAnswered; }
    // The part file holds bytes of two servers: a digest that fails then blames neither.
    bool mixedSources() const { return mixed; }

signals:
    void progressed(qint64 bytes);
    void networkError(QNetworkReply::NetworkError code);
    // An answer's head arrived, over HTTP/2 or not.
    void answeredOver(bool http2);
    // A request received nothing for the stall time and is asked again.
    void stalled();
    // A request ended without the file and the transfer asks again at once.
    void retrying();
    void ended(Transfer::Outcome outcome);

private:
    void request();
    void onReadyRead();
    void onFinished();
    void onStall();
    void onEncrypted();
    bool bodyWhole() const;
    bool bytesRight();
    bool roomForRest() const;
    qint64 byteLimit() const;
    bool takeHead();
    bool keep(const QByteArray &piece);
    void endAttempt(bool retryable);
    void finish(Outcome outcome);
    void releaseReply();

    QNetworkAccessManager *manager;
    Target what; // its source changes when it moves to another server
    const TransferTiming timing;
    ResumeState resume;
    PartFile part;
    ProgressGuard guard;
    QTimer *stallClock;
    QPointer<QNetworkReply> reply;
    qint64 held = 0;
    qint64 askedFrom = -1;
    qint64 attemptBytes = 0;
    qint64 wireBytes = 0; // of this answer's body as sent, before decoding
    std::unique_ptr<ContentDecoder> decoder;
    qint64 attemptStart = 0; // bytes held when the request went out
    qint64 discarded = 0;
    qint64 limit = -1; // the most bytes the part file may hold with this answer's body
    bool headTaken = false;
    int headStatus = 0; // the status the head was taken for; an answer to a challenge replaces it
    bool keeping = false; // this answer's body goes into the part file
    bool over = false;
    bool serverAnswered = false;
    bool http2Offered; // until a request stalls
    bool mixed = false;
};
