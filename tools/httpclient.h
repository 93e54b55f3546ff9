#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// The tool's own small HTTP client on libcurl's easy interface: one request at a time on one
// handle, so that checking a thousand files reuses one connection. It asks as a launcher asks
// (a GET, or a HEAD for sizes) and reports what came back, without retrying anything.
class HttpClient
{
public:
    struct Answer
    {
        bool transferred = false; // an HTTP answer arrived whole; false: see error
        int status = 0;
        qint64 contentLength = -1; // from the head; -1 when not given
        QByteArray contentEncoding;
        QByteArray body;          // GET without a sink
        QString error;            // why nothing (or not all) arrived
    };

    // caFile: a PEM file holding the only CAs trusted over https; empty for the system's.
    explicit HttpClient(const QString &caFile = QString());
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    Answer head(const QString &url);
    // The body goes to sink when given (false from it ends the transfer), else into
    // Answer::body, at most maxBytes of it. acceptGzip asks for a compressed answer and keeps
    // it compressed, as it was served.
    Answer get(const QString &url, qint64 maxBytes, bool acceptGzip = false,
               const std::function<bool(const char *, size_t)> &sink = {});

    // A path below a base address with every component percent-encoded as a launcher sends it.
    static QString join(const QString &base, const QString &relativePath);

private:
    Answer perform(const QString &url, bool headOnly, qint64 maxBytes, bool acceptGzip,
                   const std::function<bool(const char *, size_t)> &sink);

    void *handle = nullptr;
    QByteArray caFile;
};
