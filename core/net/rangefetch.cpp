/*
 * Runs one HTTP GET for a whole file, one byte range or several, and passes the bytes on by signal
 * as they arrive. The constructor settles which form is asked and start() sends it; onReadyRead()
 * then judges the head once before it takes any body, and onFinished() reads what is left and
 * decides the outcome. Outcomes go through report(), which lets go of the reply and emits
 * finished() once. A stall, a low rate or a server error ends as Cut, an answer that does not fit
 * the request as Refused.
 */
#include "core/net/rangefetch.h"

#include "core/net/httpengine.h"
#include "core/net/transferpolicy.h"

#include <QTimer>

RangeFetch::RangeFetch(HttpEngine *engine, const Request &request, QObject *parent)
    : QObject(parent)
    , engine(engine)
    , asked(request)
    , stallClock(new QTimer(this))
    , rate(1, request.rateWindowMs, request.minBytesPerSecond)
{
    // A list of one range becomes the plain offset and length, so its answer is checked as an
    // exact Content-Range without the multipart reader.
    if (asked.ranges.size() == 1) {
        asked.offset = asked.ranges.front().offset;
        asked.length = asked.ranges.front().length;
        asked.ranges.clear();
    }
    askedLength = asked.length;
    if (isSeveral()) {
        // Gaps between ranges do not count: 100 bytes at 0 and 50 bytes at 200 make 150.
        askedLength = 0;
        for (const ByteRange &r : asked.ranges)
            askedLength += r.length;
        parts.reset(new MultipartRanges(asked.ranges, asked.fileLength));
    }
    // Each start() begins the countdown again, so it fires only after stallMs without a head or a
    // byte.
    stallClock->setSingleShot(true);
    connect(stallClock, &QTimer::timeout, this, [this] {
        why = QStringLiteral("nothing arrived for %1 ms").arg(asked.stallMs);
        report(Result::Cut);
    });
}

RangeFetch::~RangeFetch()
{
    // Set first, so that nothing reached during the release can emit finished() from an object
    // being destroyed.
    reported = true;
    release();
}

void RangeFetch::start()
{
    // A single range needs a positive length, since its last byte is sent inclusively: length 0 at
    // offset 100 would ask for 100-99.
    const QString scheme = asked.url.scheme().toLower();
    if (!asked.url.isValid() || asked.url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || (isRange() && !isSeveral() && asked.length <= 0)
        || (parts && parts->state() == MultipartRanges::State::Refused)) {
        // Reported from the event loop, as every other outcome is, so callers connect first.
        QTimer::singleShot(0, this, [this] { report(Result::Refused); });
        return;
    }
    HttpExchange::Request request;
    request.endpoint = asked.endpoint;
    if (!request.endpoint.isValid())
        request.endpoint.base = asked.url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery
                                                   | QUrl::RemoveFragment);
    request.url = asked.url;
    request.sameOriginRedirects = 5;
    // Offsets and lengths count the file's own bytes, which a compressed body would not match;
    // headAcceptable() checks that the server complied.
    request.addHeader("Accept-Encoding", "identity");
    if (isSeveral()) {
        QByteArray ranges = "bytes=";
        for (const ByteRange &r : asked.ranges) {
            // 6 is the length of "bytes=", so the first range gets no comma. The example above
            // gives "bytes=0-99,200-249".
            if (ranges.size() > 6)
                ranges += ',';
            ranges += QByteArray::number(r.offset) + '-' + QByteArray::number(r.end() - 1);
        }
        request.addHeader("Range", ranges);
    } else if (isRange()) {
        request.addHeader("Range", "bytes=" + QByteArray::number(asked.offset) + '-'
                                             + QByteArray::number(asked.offset + asked.length - 1));
    }
    reply = engine->get(request, this);
    connect(reply.data(), &HttpExchange::readyRead, this, &RangeFetch::onReadyRead);
    connect(reply.data(), &HttpExchange::finished, this, &RangeFetch::onFinished);
    // Both clocks start once the request is on the wire, never while it waits its turn.
    connect(reply.data(), &HttpExchange::started, this, [this] {
        stallClock->start(asked.stallMs);
        rate.start();
    });
    connect(reply.data(), &HttpExchange::headArrived, this, [this] { stallClock->start(asked.stallMs); });
}

// Stores the status even when it returns false, because the callers choose between Cut and Refused
// by it.
bool RangeFetch::headAcceptable()
{
    httpStatus = reply->status();
    http2 = reply->usedHttp2();
    const QByteArray encoding = reply->header("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return false;
    const qint64 length = reply->contentLength();
    if (isSeveral()) {
        if (httpStatus != 206)
            return false;
        const QByteArray type = reply->header("Content-Type").trimmed();
        // The type is compared in lower case, but the boundary comes from the untouched value, as
        // boundaries are case-sensitive.
        if (type.toLower().startsWith("multipart/"))
            parts->expectMultipart(MultipartRanges::boundaryOf(type));
        else
            parts->expectSinglePart(reply->header("Content-Range"));
        return parts->state() != MultipartRanges::State::Refused && length <= parts->bodyBound();
    }
    if (length > expected())
        return false;
    if (!isRange())
        return httpStatus >= 200 && httpStatus <= 299;
    if (httpStatus != 206)
        return false;
    const TransferPolicy::ContentRange range = TransferPolicy::parseContentRange(reply->header("Content-Range"));
    // The range must match exactly: offset 100 with length 50 accepts only 100 to 149. A negative
    // fileLength leaves the stated total unchecked.
    return range.valid && range.first == asked.offset && range.last == asked.offset + asked.length - 1
        && (asked.fileLength < 0 || range.total == asked.fileLength);
}

void RangeFetch::onReadyRead()
{
    if (!reply || reported)
        return;
    stallClock->start(asked.stallMs);
    if (!headChecked) {
        // A reply that failed before any answer (no connection, TLS) has no head to judge:
        // onFinished names its failure instead of taking it for a refusal.
        if (!reply->headReceived())
            return;
        headChecked = true;
        if (!headAcceptable()) {
            // A server error may pass; any other answer is what this server does with the request.
            report(httpStatus >= 500 ? Result::Cut : Result::Refused);
            return;
        }
    }
    if (isSeveral()) {
        readSeveral();
        return;
    }
    // Asks for one byte more than is still due, so an overlong body shows itself: with 60 of 100
    // passed it reads up to 41, and a 41st byte refuses the answer before this chunk is handed on.
    const QByteArray bytes = reply->read(qMax<qint64>(0, expected() - passed + 1));
    wire += bytes.size();
    if (passed + bytes.size() > expected()) {
        report(Result::Refused);
        return;
    }
    const qint64 at = asked.offset + passed;
    passed += bytes.size();
    rate.received(bytes.size());
    if (!bytes.isEmpty()) {
        if (isRange())
            emit receivedAt(at, bytes);
        else
            emit received(bytes);
    }
    // reported is tested again because receivers may run inside the emit. A rateWindowMs of 0
    // turns the floor off.
    if (!reported && asked.rateWindowMs > 0 && !rate.rateAcceptable()) {
        slow = true;
        report(Result::Cut);
    }
}

void RangeFetch::readSeveral()
{
    const qint64 bound = parts->bodyBound();
    // wire counts raw body bytes, part heads included, so it is held against bodyBound() and not
    // against the asked length.
    const QByteArray bytes = reply->read(qMax<qint64>(0, bound - wire + 1));
    wire += bytes.size();
    if (wire > bound) {
        why = QStringLiteral("an answer longer than the ranges asked");
        report(Result::Refused);
        return;
    }
    rate.received(bytes.size());
    const MultipartRanges::State state = parts->feed(bytes.constData(), bytes.size(),
                                                     [this](qint64 offset, const char *data, qint64 length) {
                                                         // Copies the bytes, since data is valid only while
                                                         // this chunk is being fed.
                                                         emit receivedAt(offset, QByteArray(data, int(length)));
                                                     });
    passed = parts->deliveredBytes();
    if (reported)
        return;
    if (state == MultipartRanges::State::Refused) {
        why = parts->error();
        report(Result::Refused);
        return;
    }
    if (asked.rateWindowMs > 0 && !rate.rateAcceptable()) {
        slow = true;
        report(Result::Cut);
    }
}

void RangeFetch::onFinished()
{
    if (!reply || reported)
        return;
    // Takes in bytes that arrived with the end of the reply; this may already report an outcome.
    onReadyRead();
    if (reported || !reply)
        return;
    if (!headChecked) {
        // A body-less answer: judged by its head alone.
        headChecked = true;
        if (reply->error() == QNetworkReply::NoError && !headAcceptable()) {
            report(httpStatus >= 500 ? Result::Cut : Result::Refused);
            return;
        }
        // With a transfer error the head was not judged, so the status is fetched here; 0 below
        // means no answer came.
        httpStatus = reply->status();
    }
    if (reply->error() != QNetworkReply::NoError) {
        unanswered = httpStatus == 0;
        // A 4xx is the server's decision; a 5xx, or a connection lost midway through a 206, is
        // only Cut.
        const bool serverSaid = httpStatus >= 400 && httpStatus < 500;
        report(serverSaid ? Result::Refused : Result::Cut);
        return;
    }
    if (isSeveral()) {
        const bool closed = parts->state() == MultipartRanges::State::Closed;
        // Closed alone is not enough: a single 206 with just the first 100 of 150 asked bytes
        // closes properly, yet ends as Refused.
        if (closed && parts->complete()) {
            report(Result::Whole);
        } else if (closed || reply->whole()) {
            why = closed ? QStringLiteral("the answer left asked ranges out")
                         : QStringLiteral("the answer ended inside a part");
            report(Result::Refused);
        } else {
            report(Result::Cut);
        }
        return;
    }
    // For a whole file only reply->whole() decides here, as no exact length was asked.
    if ((isRange() && passed != asked.length) || !reply->whole()) {
        report(Result::Cut);
        return;
    }
    report(Result::Whole);
}

void RangeFetch::report(Result result)
{
    if (reported)
        return;
    reported = true;
    // Whatever a server did with several ranges in one request, other than asking for a
    // password, it may still answer them one by one.
    severalIgnored = isSeveral() && result == Result::Refused && httpStatus != 401;
    // A reason set by the caller is kept. This must precede release(), which clears the reply
    // whose error is read.
    if (result != Result::Whole && why.isEmpty()) {
        if (reply && reply->error() != QNetworkReply::NoError)
            why = reply->errorString();
        else if (slow)
            why = QStringLiteral("slower than the floor");
        else if (httpStatus != 0)
            why = QStringLiteral("the server answered %1").arg(httpStatus);
        else
            why = QStringLiteral("the answer was not the one asked for");
    }
    stallClock->stop();
    release();
    emit finished(result);
}

void RangeFetch::release()
{
    if (!reply)
        return;
    HttpExchange *r = reply;
    // Cleared and disconnected before abort(), so that a signal from the abort cannot re-enter the
    // handlers.
    reply = nullptr;
    // Aborted at once, not only deleted later: a refused answer that never ends (an endless
    // body) would otherwise keep being read until the event loop gets to the deletion.
    r->disconnect(this);
    r->abort();
    // Deleted later because this can run inside one of the reply's own signals.
    r->deleteLater();
}
