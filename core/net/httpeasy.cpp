#include "core/net/httpeasy.h"

#include "core/net/httpengine.h"
#include "core/net/httpexchange.h"
#include "core/net/httptls.h"
#include "core/net/systemproxy.h"

#include <QNetworkProxy>

namespace {

// The most libcurl hands the write callback at once.
constexpr qint64 ReceiveBufferBytes = 131072;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The network layer's code for an HTTP status the launcher tells apart; the same codes Qt's
// network module gave, so the launcher's texts and tests keep their numbers.
QNetworkReply::NetworkError statusError(int status)
{
    switch (status) {
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 407: return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default: break;
    }
    if (status >= 400 && status <= 499)
        return QNetworkReply::UnknownContentError;
    if (status >= 500 && status <= 599)
        return QNetworkReply::UnknownServerError;
    return QNetworkReply::NoError;
}

QNetworkReply::NetworkError transportError(CURLcode result, bool viaProxy, long connectCode)
{
    if (viaProxy && connectCode == 407)
        return QNetworkReply::ProxyAuthenticationRequiredError;
    switch (result) {
    case CURLE_OK: return QNetworkReply::NoError;
    case CURLE_COULDNT_RESOLVE_PROXY: return QNetworkReply::ProxyNotFoundError;
    case CURLE_COULDNT_RESOLVE_HOST: return QNetworkReply::HostNotFoundError;
    case CURLE_COULDNT_CONNECT:
        return viaProxy ? QNetworkReply::ProxyConnectionRefusedError : QNetworkReply::ConnectionRefusedError;
    case CURLE_OPERATION_TIMEDOUT: return viaProxy ? QNetworkReply::ProxyTimeoutError : QNetworkReply::TimeoutError;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return QNetworkReply::SslHandshakeFailedError;
    case CURLE_WRITE_ERROR: return QNetworkReply::ProtocolFailure;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return QNetworkReply::ProtocolUnknownError;
    default:
        if (viaProxy && connectCode != 0 && (connectCode < 200 || connectCode > 299))
            return QNetworkReply::ProxyConnectionRefusedError;
        return QNetworkReply::RemoteHostClosedError;
    }
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return HttpEndpoint::originOf(a) == HttpEndpoint::originOf(b);
}

}

HttpEasy::HttpEasy(HttpExchange *owner)
    : owner(owner)
{
}

HttpEasy::~HttpEasy()
{
    if (handle)
        curl_easy_cleanup(handle);
    curl_slist_free_all(headerList);
}

bool HttpEasy::prepare(QString *why)
{
    handle = curl_easy_init();
    if (!handle) {
        *why = QStringLiteral("no easy handle");
        return false;
    }
    const HttpExchange::Request &asked = owner->asked;
    const HttpEndpoint &endpoint = asked.endpoint;
    const QByteArray url = owner->current.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment).toEncoded();
    const bool encrypted = owner->current.scheme() == QLatin1String("https");
    bool ok = curl_easy_setopt(handle, CURLOPT_URL, url.constData()) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_PRIVATE, owner) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HttpEasy::onHeader) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_HEADERDATA, this) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpEasy::onBody) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_WRITEDATA, this) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, long(ReceiveBufferBytes)) == CURLE_OK;
    // A request that may share a connection waits for one that may carry it (HTTP/2's
    // multiplexing) rather than opening a connection of its own.
    ok &= curl_easy_setopt(handle, CURLOPT_PIPEWAIT, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(handle, CURLOPT_HTTP_VERSION,
                           encrypted && endpoint.http2 ? long(CURL_HTTP_VERSION_2TLS) : long(CURL_HTTP_VERSION_1_1))
          == CURLE_OK;
    // The body's encoding is the reader's business: Accept-Encoding is sent only when asked,
    // and a compressed body passes undecoded, so that its bound is judged after decoding.
    ok &= curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L) == CURLE_OK;
    for (const auto &header : asked.headers)
        headerList = curl_slist_append(headerList, QByteArray(header.first + ": " + header.second).constData());
    if (headerList)
        ok &= curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList) == CURLE_OK;
    if (!endpoint.user.isEmpty() && !endpoint.password.isEmpty()) {
        ok &= curl_easy_setopt(handle, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC)) == CURLE_OK;
        ok &= curl_easy_setopt(handle, CURLOPT_USERNAME, endpoint.user.toUtf8().constData()) == CURLE_OK;
        ok &= curl_easy_setopt(handle, CURLOPT_PASSWORD, endpoint.password.toUtf8().constData()) == CURLE_OK;
    }
    if (encrypted && !HttpTls::apply(handle, endpoint.caPem)) {
        *why = QStringLiteral("this libcurl cannot hold the server to its CA");
        return false;
    }

    // The player's system proxy, asked afresh for every request.
    const QNetworkProxy proxy = SystemProxyFactory().queryProxy(QNetworkProxyQuery(owner->current)).value(0);
    QByteArray proxyUrl;
    if (proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::HttpCachingProxy)
        proxyUrl = "http://";
    else if (proxy.type() == QNetworkProxy::Socks5Proxy)
        proxyUrl = "socks5h://";
    viaProxy = !proxyUrl.isEmpty();
    if (viaProxy) {
        QUrl host;
        host.setHost(proxy.hostName());
        proxyUrl += host.host(QUrl::FullyEncoded).toUtf8() + ':' + QByteArray::number(proxy.port());
        // A proxy's own CONNECT answer is not the server's head.
        ok &= curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
        if (!proxy.user().isEmpty()) {
            ok &= curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, proxy.user().toUtf8().constData()) == CURLE_OK;
            ok &= curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, proxy.password().toUtf8().constData()) == CURLE_OK;
        }
    }
    // An empty proxy also keeps libcurl from reading the environment behind the factory's back.
    ok &= curl_easy_setopt(handle, CURLOPT_PROXY, proxyUrl.constData()) == CURLE_OK;
    if (!ok)
        *why = QStringLiteral("this libcurl lacks an option the request needs");
    return ok;
}

size_t HttpEasy::onHeader(char *data, size_t size, size_t count, void *self)
{
    auto *easy = static_cast<HttpEasy *>(self);
    HttpExchange *x = easy->owner;
    const size_t length = size * count;
    easy->headBytes += qint64(length);
    if (easy->headBytes > MaxHeadBytes) {
        x->headTooBig = true;
        return 0;
    }
    const QByteArray line = QByteArray(data, int(length)).trimmed();
    if (x->headDone)
        return length; // trailers
    if (line.startsWith("HTTP/")) {
        const QList<QByteArray> parts = line.split(' ');
        easy->blockStatus = parts.value(1).toInt();
        easy->blockHttp2 = line.startsWith("HTTP/2") || line.startsWith("HTTP/3");
        easy->blockHeaders.clear();
        return length;
    }
    if (!line.isEmpty()) {
        const int colon = line.indexOf(':');
        if (colon > 0)
            easy->blockHeaders.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        return length;
    }
    // The end of a block of headers.
    if (easy->blockStatus >= 100 && easy->blockStatus <= 199) {
        if (++easy->informational > MaxInformational) {
            x->headTooBig = true;
            return 0;
        }
        return length;
    }
    if (x->redirectsLeft > 0 && isRedirect(easy->blockStatus)) {
        QByteArray location;
        for (const auto &header : qAsConst(easy->blockHeaders)) {
            if (header.first.compare("location", Qt::CaseInsensitive) == 0)
                location = header.second;
        }
        const QUrl next = x->current.resolved(QUrl::fromEncoded(location));
        if (!location.isEmpty() && next.isValid() && sameOrigin(next, x->current)) {
            easy->redirectTo = next;
            return length;
        }
    }
    x->headers = easy->blockHeaders;
    x->httpStatus = easy->blockStatus;
    x->http2 = easy->blockHttp2;
    x->headDone = true;
    x->owesHead = true;
    if (x->engine)
        x->engine->owing.append(x);
    return length;
}

size_t HttpEasy::onBody(char *data, size_t size, size_t count, void *self)
{
    auto *easy = static_cast<HttpEasy *>(self);
    HttpExchange *x = easy->owner;
    const size_t length = size * count;
    if (!easy->redirectTo.isEmpty() || !x->headDone)
        return length; // a redirect's body, never the answer's
    if (x->buffer.size() >= HttpExchange::ReadBufferBytes) {
        // The reader has not caught up: libcurl keeps these bytes and stops reading this
        // answer (on HTTP/2 this stream alone) until the reader took what waits.
        x->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // A large body gets room for the whole bound at once: grown piece by piece, each round
    // would copy what it holds several times over before the reader takes it.
    if (x->buffer.isEmpty() && x->contentLength() > HttpExchange::ReadBufferBytes)
        x->buffer.reserve(int(HttpExchange::ReadBufferBytes + ReceiveBufferBytes));
    x->buffer.append(data, int(length));
    if (!x->owesRead) {
        x->owesRead = true;
        if (x->engine)
            x->engine->owing.append(x);
    }
    return length;
}

void HttpEasy::conclude(CURLcode result)
{
    HttpExchange *x = owner;
    long connectCode = 0;
    curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    if (result == CURLE_OK && x->headDone) {
        const QByteArray encoding = x->header("Transfer-Encoding").toLower();
        const bool bodiless = x->httpStatus == 204 || x->httpStatus == 304;
        // libcurl ends a body with its length short, or a chunked body without its last
        // chunk, or an HTTP/2 stream reset, in an error; what it reports as done without any
        // of them is a body that ended with its connection, which a cut connection does too.
        x->bodyWhole = bodiless || x->http2 || encoding.contains("chunked") || x->contentLength() >= 0;
    }
    if (x->headDone && x->httpStatus >= 400)
        x->failure = statusError(x->httpStatus);
    else
        x->failure = transportError(result, viaProxy, connectCode);
    if (result != CURLE_OK && x->failure == QNetworkReply::NoError)
        x->failure = QNetworkReply::RemoteHostClosedError;
    if (result != CURLE_OK)
        x->failureText = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(result));
    if (x->headTooBig)
        x->failureText = QStringLiteral("the answer's head is over its bound");
}
