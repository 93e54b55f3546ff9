#pragma once

#include "core/net/httpendpoint.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QUrl>

#include <memory>

class HttpEngine;
struct HttpEasy;

// One GET as the engine runs it: asked with HttpEngine::get, it waits in the engine's queue
// until its server has room, goes on the wire (started), and hands on its answer's head and
// body as they arrive. The body waits here, bounded: past ReadBufferBytes the engine stops
// reading this answer until the owner reads. Whether the body is whole is the engine's
// verdict (whole()). The owner deletes it; deleting or abort() ends the request without a
// finished(), and never the connection other requests share. Lives on the engine's thread.
class HttpExchange : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 ReadBufferBytes = 262144;

    struct Request
    {
        HttpEndpoint endpoint;
        QUrl url; // the whole address; its user info is ignored (credentials are the endpoint's)
        QList<QPair<QByteArray, QByteArray>> headers; // Range, If-Range, Accept-Encoding ...
        // Redirects followed on the same scheme, host and port only; 0 for none (a 3xx is then
        // the answer).
        int sameOriginRedirects = 0;

        void addHeader(const QByteArray &name, const QByteArray &value) { headers.append(qMakePair(name, value)); }
    };

    ~HttpExchange() override;

    const Request &request() const { return asked; }
    // The address answered, after redirects.
    QUrl url() const { return current; }

    // 0 until the final head arrived.
    int status() const { return httpStatus; }
    bool headReceived() const { return headDone; }
    // The last value of the named header (any case) of the final answer; empty when absent.
    QByteArray header(const QByteArray &name) const;
    // Content-Length of the answer, -1 when it gave none.
    qint64 contentLength() const;
    bool usedHttp2() const { return http2; }

    qint64 bytesAvailable() const { return buffer.size(); }
    QByteArray readAll();
    QByteArray read(qint64 most);

    bool isRunning() const { return !done; }
    // The request is over: its answer came to an end, or the network ended it.
    bool isFinished() const { return done; }
    // Ends the request at once; no finished() follows.
    void abort();

    // The failure, in the network layer's codes the launcher's texts are made from: an HTTP
    // error status, a refused connection, a proxy, TLS or a protocol failure. NoError for a
    // 2xx or 3xx that came to its end.
    QNetworkReply::NetworkError error() const { return failure; }
    QString errorString() const { return failureText; }
    // The body came to its delimited end: its Content-Length met, its last chunk, or the end
    // of its HTTP/2 stream. A body ended by a closed connection without a length is never whole.
    bool whole() const { return bodyWhole; }
    // The answer was ended for heads over the engine's bounds (bytes, or 1xx blocks).
    bool headOverflow() const { return headTooBig; }

signals:
    // The request left the engine's queue and is on its connection: its clocks start now.
    // Sent once, also when a redirect is followed.
    void started();
    // The final answer's status and headers arrived.
    void headArrived();
    void readyRead();
    void finished();

private:
    friend class HttpEngine;
    friend struct HttpEasy;
    HttpExchange(HttpEngine *engine, const Request &request, QObject *parent);

    QPointer<HttpEngine> engine;
    Request asked;
    QUrl current;
    std::unique_ptr<HttpEasy> easy;
    QByteArray buffer;
    QList<QPair<QByteArray, QByteArray>> headers; // of the final answer
    int httpStatus = 0;
    bool http2 = false;
    bool headDone = false;
    bool done = false;
    bool bodyWhole = false;
    bool headTooBig = false;
    bool paused = false;
    bool queued = true;
    bool wasStarted = false;
    int redirectsLeft = 0;
    QNetworkReply::NetworkError failure = QNetworkReply::NoError;
    QString failureText;
    // Signals owed to the owner, sent from the engine's loop outside of libcurl's callbacks.
    bool owesStarted = false;
    bool owesHead = false;
    bool owesRead = false;
    bool owesFinished = false;
};
