/*
 * Starts one GET in the constructor and gathers the answer in body, checking status and size
 * before each piece is kept. Success and failure both end in report(), where the reported flag
 * lets only the first outcome through. It stops the timer and lets go of the exchange before
 * emitting, so a receiver finds the fetch already settled.
 */
#include "core/net/boundedfetch.h"

#include "core/net/httpengine.h"

#include <QTimer>

BoundedFetch::BoundedFetch(HttpEngine *engine, const QUrl &url, const Limits &limits, const QByteArray &caPem,
                           QObject *parent)
    : QObject(parent)
    , deadline(new QTimer(this))
    , limits(limits)
    , answeredFrom(url)
{
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, &BoundedFetch::fail);

    HttpExchange::Request request;
    request.endpoint.base = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    request.endpoint.caPem = caPem;
    if (!request.endpoint.isValid()) {
        // Reported from the event loop, as every other outcome is, so callers connect first.
        QTimer::singleShot(0, this, &BoundedFetch::fail);
        return;
    }
    request.url = url;
    request.sameOriginRedirects = 5;
    request.addHeader("Accept-Encoding", "identity");
    reply = engine->get(request, this);
    connect(reply.data(), &HttpExchange::readyRead, this, &BoundedFetch::onReadyRead);
    connect(reply.data(), &HttpExchange::finished, this, &BoundedFetch::onFinished);
    connect(reply.data(), &HttpExchange::started, deadline, [this] { deadline->start(this->limits.timeoutMs); });
}

BoundedFetch::~BoundedFetch()
{
    reported = true;
    release();
}

void BoundedFetch::onReadyRead()
{
    if (!reply || reported)
        return;
    const int status = reply->status();
    // Status 0 passes here and is refused only in onFinished(). With a bound of 100 and 80 bytes
    // held, 20 more are taken, but 21 fail unread.
    if ((status != 0 && (status < 200 || status > 299)) || reply->contentLength() > limits.bound
        || body.size() + reply->bytesAvailable() > limits.bound) {
        fail();
        return;
    }
    body += reply->readAll();
}

void BoundedFetch::onFinished()
{
    if (!reply || reported)
        return;
    // Takes what is still unread; this may fail and release the reply, hence the second check.
    onReadyRead();
    if (reported || !reply)
        return;
    const int status = reply->status();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299 || !reply->whole()) {
        fail();
        return;
    }
    answeredFrom = reply->url();
    report(true);
}

void BoundedFetch::fail()
{
    body.clear();
    report(false);
}

void BoundedFetch::report(bool ok)
{
    if (reported)
        return;
    reported = true;
    deadline->stop();
    release();
    emit finished(ok, ok ? body : QByteArray());
}

void BoundedFetch::release()
{
    if (!reply)
        return;
    HttpExchange *r = reply;
    // Cleared and disconnected before abort(), so an ending signalled from there cannot re-enter
    // onFinished().
    reply = nullptr;
    r->disconnect(this);
    r->abort();
    r->deleteLater();
}
