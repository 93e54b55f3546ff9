#pragma once

#include "core/net/contentdecoder.h"
#include "core/net/filejob.h"
#include "core/net/partfile.h"
#include "core/net/transferpolicy.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

class HttpEngine;
class HttpExchange;
class QTimer;

// One file fetched from the update server into its part file: its own requests (resuming
// with Range after a break), its bounds and its own stall clock, for every answer whether its
// body is kept or not. The target is replaced only by a whole 2xx answer whose bytes are the
// ones the manifest lists. Lives on the worker's thread; the coordinator owns it.
class VerifiedFiles;

class Transfer : public FileJob
{
    Q_OBJECT

public:
    Transfer(HttpEngine *engine, const Target &target, const TransferTiming &timing,
             const ResumeState &resume, QObject *parent = nullptr);
    ~Transfer() override;

    void start() override;
    // Asks the server of source (its url and endpoint) from the next
    // request on; called on retrying, before that request goes out.
    void moveTo(const Target &source) override;
    // Gives up at once without reporting; the part file stays for a later resume. A file
    // waiting for the disk is not renamed any more.
    void drop() override;

    const Target &target() const override { return what; }
    // Bytes of the file held so far (resumed bytes included).
    qint64 received() const override { return held; }
    ResumeState resumeState() const override { return resume; }
    // The server's answer came to its end, whatever it was (a status other than 5xx, or a body
    // that arrived whole but is refused); false when the network or the server failed it.
    bool answered() const override { return serverAnswered; }
    bool awaitingDisk() const override { return flushing; }
    // The part file holds bytes of two servers: a digest that fails then blames neither.
    bool mixedSources() const override { return mixed; }
    QString wrongCopy() const override { return wrongBytes; }
    // Where the md5 of a file this transfer put in place is recorded, so the check pass after
    // the transfers need not read the file again. Call before start(); none by default.
    void setVerifiedFiles(VerifiedFiles *record) { verified = record; }

private:
    void request();
    void onReadyRead();
    void onFinished();
    void onStall();
    bool bodyWhole() const;
    bool bytesRight();
    bool roomForRest() const;
    qint64 byteLimit() const;
    bool takeHead();
    bool keep(const QByteArray &piece);
    void commit();
    void endAttempt(bool retryable);
    void finish(Outcome outcome);
    void releaseReply();
    void settlePart();
    void placed();

    HttpEngine *engine;
    Target what; // its source changes when it moves to another server
    const TransferTiming timing;
    ResumeState resume;
    PartFile part;
    ProgressGuard guard;
    QTimer *stallClock;
    QPointer<HttpExchange> reply;
    qint64 held = 0;
    qint64 askedFrom = -1;
    qint64 attemptBytes = 0;
    qint64 wireBytes = 0; // of this answer's body as sent, before decoding
    std::unique_ptr<ContentDecoder> decoder;
    qint64 attemptStart = 0; // bytes held when the request went out
    qint64 mostHeld = 0;     // the most the part file held after any attempt
    qint64 discarded = 0;
    qint64 limit = -1; // the most bytes the part file may hold with this answer's body
    bool headTaken = false;
    bool keeping = false; // this answer's body goes into the part file
    bool over = false;
    bool serverAnswered = false;
    bool flushing = false;
    bool http2Offered; // until a request stalls
    bool mixed = false;
    bool onWire = false; // a request of it went on the wire: its rate window runs from then
    VerifiedFiles *verified = nullptr;
    QString verifiedMd5; // the md5 of the bytes held, once checked against the manifest's
    QString wrongBytes;  // the length and digest of a whole answer that was not the file
};
