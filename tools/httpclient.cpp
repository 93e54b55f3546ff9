/*
 * Runs one HTTP request at a time on a libcurl easy handle and returns what came back as an
 * Answer. head and get both lead to perform, which sets the handle up anew, lets curl call
 * onHeader for the head and onBody for the body, then fills in the status and either transferred
 * or error. The Answer and the Receiver are perform's locals, so the callbacks can use them only
 * until curl_easy_perform returns.
 */
#include "httpclient.h"

#include <QStringList>
#include <QUrl>

#include <curl/curl.h>

namespace {

struct Receiver
{
    HttpClient::Answer *answer;
    qint64 maxBytes;
    const std::function<bool(const char *, size_t)> *sink;
    bool tooLarge = false;
};

// curl takes a return value other than n as a failed write and ends the transfer, which is how a
// sink's false or an oversized body stops the download.
size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *r = static_cast<Receiver *>(user);
    const size_t n = size * count;
    if (*r->sink)
        return (*r->sink)(data, n) ? n : 0;
    // Tested before appending, so body never grows past maxBytes: with a limit of 10 and 8 bytes
    // held, a chunk of 3 is refused whole and 8 remain.
    if (qint64(r->answer->body.size()) + qint64(n) > r->maxBytes) {
        r->tooLarge = true;
        return 0;
    }
    r->answer->body.append(data, int(n));
    return n;
}

size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    auto *answer = static_cast<HttpClient::Answer *>(user);
    const QByteArray line = QByteArray(data, int(size * count)).trimmed();
    // A new status line (after a 100 or a redirect) starts the head afresh.
    if (line.startsWith("HTTP/")) {
        answer->contentLength = -1;
        answer->contentEncoding.clear();
    }
    const int colon = line.indexOf(':');
    if (colon > 0) {
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = false;
            const qint64 n = value.toLongLong(&ok);
            answer->contentLength = ok ? n : -1;
        } else if (name == "content-encoding") {
            answer->contentEncoding = value.toLower();
        }
    }
    return size * count;
}

struct GlobalInit
{
    GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~GlobalInit() { curl_global_cleanup(); }
};

}

HttpClient::HttpClient(const QString &ca) : caFile(ca.toLocal8Bit())
{
    // Built once, by the first client in the process, and cleaned up at exit; later clients share
    // it.
    static GlobalInit init;
    handle = curl_easy_init();
}

HttpClient::~HttpClient()
{
    if (handle)
        curl_easy_cleanup(static_cast<CURL *>(handle));
}

QString HttpClient::join(const QString &base, const QString &relativePath)
{
    QStringList parts;
    // Split first, so the slashes between components stay while everything inside them is encoded:
    // "a b/c#d" becomes "a%20b/c%23d".
    for (const QString &component : relativePath.split(QLatin1Char('/')))
        parts << QString::fromLatin1(QUrl::toPercentEncoding(component));
    return (base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/')) + parts.join(QLatin1Char('/'));
}

HttpClient::Answer HttpClient::head(const QString &url)
{
    return perform(url, true, 0, false, {});
}

HttpClient::Answer HttpClient::get(const QString &url, qint64 maxBytes, bool acceptGzip,
                                   const std::function<bool(const char *, size_t)> &sink)
{
    return perform(url, false, maxBytes, acceptGzip, sink);
}

HttpClient::Answer HttpClient::perform(const QString &url, bool headOnly, qint64 maxBytes, bool acceptGzip,
                                       const std::function<bool(const char *, size_t)> &sink)
{
    Answer answer;
    CURL *curl = static_cast<CURL *>(handle);
    if (!curl) {
        answer.error = QStringLiteral("libcurl could not be started");
        return answer;
    }
    // Forgets the previous request's options but keeps its open connections, so every option has
    // to be set again below.
    curl_easy_reset(curl);
    Receiver receiver{&answer, maxBytes, &sink};
    char errorText[CURL_ERROR_SIZE] = {};
    const QByteArray address = url.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_NOBODY, headOnly ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &receiver);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
    // A launcher follows no redirect: neither does its check.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    // Gives up after 30 seconds below 1 byte per second; a slow but moving download has no time
    // limit.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "pellwick-manifest");
    if (!caFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    curl_slist *headers = nullptr;
    if (acceptGzip)
        headers = curl_slist_append(headers, "Accept-Encoding: gzip");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    answer.status = int(status);
    // An error status such as 404 also counts as transferred, so callers have to look at status
    // too.
    if (code == CURLE_OK) {
        answer.transferred = true;
    } else if (receiver.tooLarge) {
        answer.error = QStringLiteral("the answer is larger than %1 bytes").arg(maxBytes);
    } else {
        answer.error = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(code));
    }
    return answer;
}
