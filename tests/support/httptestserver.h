#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>

#include <functional>

class QTcpServer;
class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 (a free port) for network tests. A handler decides the
// answer to every request; besides ordinary answers it can stall, hold a transfer open or drop
// the connection in the middle of a body. It lives on the thread that creates it and answers
// while that thread runs an event loop (QTRY_*, QSignalSpy::wait).
class HttpTestServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray path; // as sent on the wire, still percent-encoded
        QHash<QByteArray, QByteArray> headers; // names in lower case
        int connection = 0; // serial number of the TCP connection that carried it, from 1

        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    };

    enum class Delivery {
        Complete, // status, headers and body; the connection stays open for the next request
        Stall, // nothing at all
        Hold, // status, headers and body, then nothing more on this connection
        Close, // status, headers and body, then the connection is closed
        Reset, // status, headers and body, then the connection is dropped at once
        Endless, // status and headers without a length, then body again and again, for ever
        Trickle, // status and headers, then the body one byte every trickleMs
        Chunked, // status and headers, the body in two chunks and the last chunk
        ChunkedCut, // status and headers, the first half of the body as a chunk, then closed
        Unsized, // status and headers without a length, the body, then the connection is closed
        Late, // like Complete, delayMs later; the connection answers nothing in between
    };

    struct Response
    {
        int status = 200;
        QByteArray reason = "OK";
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        qint64 contentLength = -1; // the Content-Length sent; -1 means body.size()
        Delivery delivery = Delivery::Complete;
        int trickleMs = 1000;
        int delayMs = 0; // of Late

        static Response ok(const QByteArray &body);
        static Response error(int status, const QByteArray &reason, const QByteArray &body = {});
        static Response authenticationRequired(const QByteArray &realm);
        static Response stall();
        // Announces contentLength bytes, sends only body and then holds or closes the connection.
        static Response partial(const QByteArray &body, qint64 contentLength, Delivery delivery);
    };

    using Handler = std::function<Response(const Request &)>;

    // Without a handler every request is answered with 404.
    explicit HttpTestServer(Handler handler = {}, QObject *parent = nullptr);
    ~HttpTestServer() override;

    bool isListening() const;
    quint16 port() const;
    // "http://127.0.0.1:<port>" followed by path.
    QUrl url(const QString &path = QString()) const;
    void setHandler(Handler handler);
    // Stops accepting connections and drops the open ones (the server is away) ...
    void goAway();
    // ... and listens again on the same port.
    bool comeBack();
    // Every request received so far, in arrival order.
    QList<Request> requests() const { return log; }
    QList<QByteArray> requestedPaths() const;

private:
    struct Connection
    {
        int serial = 0;
        QByteArray buffer;
        bool silent = false; // a stalled or held connection answers nothing more
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    bool takeRequest(Connection &connection, Request &request);
    void respond(QTcpSocket *socket, Connection &connection, const Response &response);
    static void sendForEver(QTcpSocket *socket, const QByteArray &chunk);
    static void trickle(QTcpSocket *socket, const QByteArray &body, int intervalMs);

    QTcpServer *server;
    quint16 listeningPort = 0;
    Handler handler;
    QHash<QTcpSocket *, Connection> connections;
    QList<Request> log;
    int connectionCount = 0;
};
