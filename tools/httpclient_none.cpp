// Built without libcurl: every request fails at once with the reason, so check <url> reports
// the build rather than a server that cannot be reached.
#include "httpclient.h"

#include <QStringList>
#include <QUrl>

HttpClient::HttpClient(const QString &) {}

HttpClient::~HttpClient() = default;

QString HttpClient::join(const QString &base, const QString &relativePath)
{
    QStringList parts;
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

HttpClient::Answer HttpClient::perform(const QString &, bool, qint64, bool, const std::function<bool(const char *, size_t)> &)
{
    Answer answer;
    answer.error = QStringLiteral("this pellwick-manifest was built without libcurl and cannot ask servers");
    return answer;
}
