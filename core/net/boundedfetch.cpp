/*
 * Runs one GET: the constructor checks the address and starts the request and the deadline,
 * onReadyRead() moves arriving bytes into body while they fit the bound, and onFinished() judges
 * the complete answer. Failures, the timer's included, go through fail() to report(), which stops
 * the timer, lets go of the reply and emits finished(). The reported flag holds this to one
 * report.
 */
#include "core/net/boundedfetch.h"

#include "core/net/tlsconfig.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

BoundedFetch::BoundedFetch(QNetworkAccessManager *manager, const QUrl &url, const Limits &limits,
                           const QSslConfiguration &tls, const QByteArray &pinnedCa, QObject *parent)
    : QObject(parent)
    , deadline(new QTimer(this))
    , limits(limits)
    , pinnedCa(pinnedCa)
    , answeredFrom(url)
{
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, &BoundedFetch::fail);

    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // Reported from the event loop, as every other outcome is, so callers connect first.
        QTimer::singleShot(0, this, &BoundedFetch::fail);
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // An explicit encoding also keeps Qt from inflating a compressed body behind the bound.
    request.setRawHeader("Accept-Encoding", "identity");
    if (scheme == QLatin1String("https"))
        request.setSslConfiguration(tls);
    reply = manager->get(request);
    connect(reply.data(), &QNetworkReply::readyRead, this, &BoundedFetch::onReadyRead);
    connect(reply.data(), &QNetworkReply::finished, this, &BoundedFetch::onFinished);
    // Emitted once the TLS handshake is done and before the request is sent, so a chain that
    // misses the pinned CA ends the fetch without asking for anything.
    connect(reply.data(), &QNetworkReply::encrypted, this, [this] {
        if (reply && !chainEndsAtPinnedCa(reply->sslConfiguration().peerCertificateChain(), this->pinnedCa))
            fail();
    });
    deadline->start(limits.timeoutMs);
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
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // Status 0 means no HTTP status is known yet. Waiting bytes are counted before they are read:
    // with a bound of 1000, 900 kept and 101 waiting fail here, even if no length was announced.
    if ((status != 0 && (status < 200 || status > 299))
        || (length.isValid() && length.toLongLong() > limits.bound)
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
    // Takes the bytes still buffered; this may itself fail and report, hence the second check.
    onReadyRead();
    if (reported || !reply)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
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
    // Set before the signal goes out, so nothing a receiver sets off can bring a second report.
    reported = true;
    deadline->stop();
    release();
    emit finished(ok, ok ? body : QByteArray());
}

void BoundedFetch::release()
{
    if (!reply)
        return;
    QNetworkReply *r = reply;
    // Cleared first, so that later calls see no reply and return early.
    reply = nullptr;
    r->disconnect(this);
    // Not aborted here: this may run inside the reply's own signal, and Qt's reply reports an
    // abort from there a second time. Deleting it from the event loop ends the connection.
    r->deleteLater();
}
