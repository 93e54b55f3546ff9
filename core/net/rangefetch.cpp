#include "core/net/rangefetch.h"

#include "core/net/tlsconfig.h"
#include "core/net/transferpolicy.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

RangeFetch::RangeFetch(QNetworkAccessManager *manager, const Request &request, QObject *parent)
    : QObject(parent)
    , manager(manager)
    , asked(request)
    , stallClock(new QTimer(this))
    , rate(1, request.rateWindowMs, request.minBytesPerSecond)
{
    stallClock->setSingleShot(true);
    connect(stallClock, &QTimer::timeout, this, [this] { report(Result::Cut); });
}

RangeFetch::~RangeFetch()
{
    reported = true;
    release();
}

void RangeFetch::start()
{
    const QString scheme = asked.url.scheme().toLower();
    if (!asked.url.isValid() || asked.url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || (isRange() && asked.length <= 0)) {
        // Reported from the event loop, as every other outcome is, so callers connect first.
        QTimer::singleShot(0, this, [this] { report(Result::Refused); });
        return;
    }
    QNetworkRequest request(asked.url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setRawHeader("Accept-Encoding", "identity");
    if (isRange())
        request.setRawHeader("Range", "bytes=" + QByteArray::number(asked.offset) + '-'
                                          + QByteArray::number(asked.offset + asked.length - 1));
    if (scheme == QLatin1String("https"))
        request.setSslConfiguration(asked.tls);
    reply = manager->get(request);
    connect(reply.data(), &QNetworkReply::readyRead, this, &RangeFetch::onReadyRead);
    connect(reply.data(), &QNetworkReply::finished, this, &RangeFetch::onFinished);
    connect(reply.data(), &QNetworkReply::metaDataChanged, this, [this] { stallClock->start(asked.stallMs); });
    connect(reply.data(), &QNetworkReply::encrypted, this, [this] {
        if (reply && !chainEndsAtPinnedCa(reply->sslConfiguration().peerCertificateChain(), asked.pinnedCa))
            report(Result::Cut);
    });
    stallClock->start(asked.stallMs);
    rate.start();
}

bool RangeFetch::headAcceptable()
{
    httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return false;
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > expected())
        return false;
    if (!isRange())
        return httpStatus >= 200 && httpStatus <= 299;
    if (httpStatus != 206)
        return false;
    const TransferPolicy::ContentRange range = TransferPolicy::parseContentRange(reply->rawHeader("Content-Range"));
    return range.valid && range.first == asked.offset && range.last == asked.offset + asked.length - 1
        && (asked.fileLength < 0 || range.total == asked.fileLength);
}

void RangeFetch::onReadyRead()
{
    if (!reply || reported)
        return;
    stallClock->start(asked.stallMs);
    if (!headChecked) {
        // No head yet (a refused or dropped connection ends the reply without one): nothing the
        // server said, so nothing to refuse.
        if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            return;
        headChecked = true;
        if (!headAcceptable()) {
            // A server error may pass; any other answer is what this server does with the request.
            report(httpStatus >= 500 ? Result::Cut : Result::Refused);
            return;
        }
    }
    const QByteArray bytes = reply->read(qMax<qint64>(0, expected() - passed + 1));
    wire += bytes.size();
    if (passed + bytes.size() > expected()) {
        report(Result::Refused);
        return;
    }
    passed += bytes.size();
    rate.received(bytes.size());
    if (!bytes.isEmpty())
        emit received(bytes);
    if (!reported && asked.rateWindowMs > 0 && !rate.rateAcceptable()) {
        slow = true;
        report(Result::Cut);
    }
}

void RangeFetch::onFinished()
{
    if (!reply || reported)
        return;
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
        httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    if (reply->error() != QNetworkReply::NoError) {
        unanswered = httpStatus == 0;
        const bool serverSaid = httpStatus >= 400 && httpStatus < 500;
        report(serverSaid ? Result::Refused : Result::Cut);
        return;
    }
    if (isRange() && passed != asked.length) {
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
    stallClock->stop();
    release();
    emit finished(result);
}

void RangeFetch::release()
{
    if (!reply)
        return;
    QNetworkReply *r = reply;
    reply = nullptr;
    // Disconnected first: an abort from inside the reply's own signal reports it a second time.
    // A running reply is aborted, not only deleted later: a refused answer that never ends (an
    // endless body) would otherwise keep its connection reading until the event loop gets to
    // the deletion, and under wine it was never closed at all.
    r->disconnect(this);
    if (r->isRunning())
        r->abort();
    r->deleteLater();
}
