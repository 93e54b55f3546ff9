#pragma once

#include "core/net/byterange.h"
#include "core/net/httpendpoint.h"
#include "core/net/multipartranges.h"
#include "core/net/transferpolicy.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>
#include <vector>

class HttpEngine;
class HttpExchange;
class QTimer;

// One GET of a whole small document, of one byte range of a file, or of several ranges of a
// file in one request, handed on piece by piece as it arrives, so that memory does not grow
// with the ranges. One range is asked for with a single-range "Range" header and taken only
// from a 206 whose Content-Range is exactly the range asked for, of a file of the expected
// length; a 200 (the server ignores Range) or any other range is refused at the head, before
// its body is read. Several ranges are asked for in one "Range" header and read by
// MultipartRanges from a multipart/byteranges answer or a single 206 (its bounds, its order,
// its parts checked against what was asked); a 200, an answer that does not read, or one that
// leaves asked ranges out is refused with severalRefused(), so that the caller asks those
// ranges one by one. Not one byte beyond what was asked for (or, for a whole document, beyond
// the bound) is passed on. Like every transfer it gives up when no byte arrives for stallMs,
// and when the bytes over a whole rateWindowMs average less than minBytesPerSecond (a server
// that trickles a byte now and then never trips the stall clock); both clocks start when the
// request is on the wire. The endpoint's trust and credentials apply. Redirects are followed
// on the same scheme, host and port only. Bodies are asked for uncompressed. Reports exactly
// once; a fetch destroyed first reports nothing.
class RangeFetch : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QUrl url;
        qint64 offset = -1;    // the range's first byte; -1 for the whole document
        qint64 length = 0;     // the range's bytes
        // Several ranges in one request instead, in file order and not touching; offset and
        // length are then ignored. One range here is asked as offset and length are.
        std::vector<ByteRange> ranges;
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
    // A request for several ranges that the server did not answer as one: a 200, an answer
    // that does not read as the ranges asked, or one that leaves some out. What it did hand
    // on was what was asked; the rest is worth asking one range at a time.
    bool severalRefused() const { return severalIgnored; }
    // The answer came over HTTP/2.
    bool usedHttp2() const { return http2; }
    // Whether it ended before any answer's head: the server was not reached (refused, not
    // found, reset), as opposed to one that answered and then failed.
    bool unreached() const { return unanswered; }

signals:
    // A whole document's bytes.
    void received(const QByteArray &bytes);
    // A range's bytes, at their offset in the file.
    void receivedAt(qint64 offset, const QByteArray &bytes);
    void finished(RangeFetch::Result result);

private:
    bool isRange() const { return asked.offset >= 0 || isSeveral(); }
    bool isSeveral() const { return asked.ranges.size() > 1; }
    qint64 expected() const { return isRange() ? askedLength : asked.bound; }
    void readSeveral();
    bool headAcceptable();
    void onReadyRead();
    void onFinished();
    void report(Result result);
    void release();

    HttpEngine *engine;
    Request asked;
    qint64 askedLength = 0;
    std::unique_ptr<MultipartRanges> parts; // for several ranges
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
    bool severalIgnored = false;
    bool http2 = false;
};
