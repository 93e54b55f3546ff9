#pragma once

#include "core/net/httpendpoint.h"
#include "core/net/transferpolicy.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>

class HttpEngine;
class HttpExchange;
class QTimer;

// One GET of a whole small document or of one byte range of a file, handed on piece by piece
// as it arrives, so that memory does not grow with the range. A range is asked for with a
// single-range "Range" header (never several ranges in one request: many servers and CDNs answer
// those badly) and taken only from a 206 whose Content-Range is exactly the range asked for, of
// a file of the expected length; a 200 (the server ignores Range) or any other range is
// refused at the head, before its body is read. Not one byte beyond what was asked for (or, for
// a whole document, beyond the bound) is passed on. Like every transfer it gives up when no
// byte arrives for stallMs, and when the bytes over a whole rateWindowMs average less than
// minBytesPerSecond (a server that trickles a byte now and then never trips the stall clock);
// both clocks start when the request is on the wire. The endpoint's trust and credentials apply. Redirects are followed on the same scheme, host and port only. Bodies
// are asked for uncompressed. Reports exactly once; a fetch destroyed first reports nothing.
class RangeFetch : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QUrl url;
        qint64 offset = -1;    // the range's first byte; -1 for the whole document
        qint64 length = 0;     // the range's bytes
        qint64 fileLength = -1; // the whole file's length the Content-Range must state
        qint64 bound = 0;      // the whole document: no more bytes than this
        int stallMs = 5000;
        qint64 rateWindowMs = 0;     // 0: no rate rule
        qint64 minBytesPerSecond = 0;
        // The server asked; without a base, url's own scheme, host and port, trusted by the
        // system's CAs.
        HttpEndpoint endpoint;
    };

    enum class Result {
        Whole,   // every byte asked for arrived
        Cut,     // the network, a stall, a trickle, TLS or a 5xx ended it early: worth another try later
        Refused, // the server answered something else than what was asked for
    };

    RangeFetch(HttpEngine *engine, const Request &request, QObject *parent = nullptr);
    ~RangeFetch() override;

    void start();
    // The body bytes that arrived, refused ones included: what travelled.
    qint64 travelled() const { return wire; }
    int status() const { return httpStatus; }
    // Whether it was given up for a rate below the floor.
    bool tooSlow() const { return slow; }
    // Why it did not end whole, for the trace: the network's or TLS's own words, the answer's
    // status, a stall; empty when it did.
    QString cause() const { return why; }
    // Whether it ended before any answer's head: the server was not reached (refused, not
    // found, reset), as opposed to one that answered and then failed.
    bool unreached() const { return unanswered; }

signals:
    void received(const QByteArray &bytes);
    void finished(RangeFetch::Result result);

private:
    bool isRange() const { return asked.offset >= 0; }
    qint64 expected() const { return isRange() ? asked.length : asked.bound; }
    bool headAcceptable();
    void onReadyRead();
    void onFinished();
    void report(Result result);
    void release();

    HttpEngine *engine;
    const Request asked;
    QPointer<HttpExchange> reply;
    QTimer *stallClock;
    ProgressGuard rate;
    qint64 passed = 0; // body bytes handed on
    qint64 wire = 0;
    int httpStatus = 0;
    bool headChecked = false;
    bool reported = false;
    bool slow = false;
    QString why;
    bool unanswered = false;
};
