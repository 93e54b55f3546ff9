/*
 * Serves HTTP/1.1 to tests with answers made by a handler, including ones that come late, break
 * off or never arrive. Incoming bytes collect in a buffer per connection; onReadyRead has
 * takeRequest cut whole requests off it, logs them, asks the handler and gives the result to
 * respond, which chooses the framing and the way of delivery. A connection marked silent takes no
 * further requests, either for good or until its late answer has gone out. Everything runs in
 * socket and timer callbacks without locks, so the server belongs to one thread.
 */
#include "support/httptestserver.h"

#include <memory>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

HttpTestServer::Response HttpTestServer::Response::ok(const QByteArray &body)
{
    Response response;
    response.body = body;
    return response;
}

HttpTestServer::Response HttpTestServer::Response::error(int status, const QByteArray &reason,
                                                         const QByteArray &body)
{
    Response response;
    response.status = status;
    response.reason = reason;
    response.body = body;
    return response;
}

HttpTestServer::Response HttpTestServer::Response::authenticationRequired(const QByteArray &realm)
{
    Response response = error(401, "Unauthorized", "Authorization Required");
    response.headers.append({"WWW-Authenticate", "Basic realm=\"" + realm + '"'});
    return response;
}

HttpTestServer::Response HttpTestServer::Response::stall()
{
    Response response;
    response.delivery = Delivery::Stall;
    return response;
}

// contentLength is what the head announces and may differ from the body: 10 bytes announced as 100
// leave the client waiting for 90 more.
HttpTestServer::Response HttpTestServer::Response::partial(const QByteArray &body,
                                                           qint64 contentLength, Delivery delivery)
{
    Response response = ok(body);
    response.contentLength = contentLength;
    response.delivery = delivery;
    return response;
}

HttpTestServer::HttpTestServer(Handler handler, QObject *parent)
    : QObject(parent)
    , server(new QTcpServer(this))
    , handler(std::move(handler))
{
    connect(server, &QTcpServer::newConnection, this, &HttpTestServer::onNewConnection);
    server->listen(QHostAddress::LocalHost, 0);
    // Remembered because serverPort() gives 0 once the server is closed, while comeBack needs the
    // same port again.
    listeningPort = server->serverPort();
}

HttpTestServer::~HttpTestServer()
{
    // Walks a copy of the keys and cuts the signals before abort, so that the disconnected handler
    // does not change connections during the loop.
    const QList<QTcpSocket *> sockets = connections.keys();
    for (QTcpSocket *socket : sockets) {
        socket->disconnect(this);
        socket->abort();
    }
}

bool HttpTestServer::isListening() const
{
    return server->isListening();
}

quint16 HttpTestServer::port() const
{
    return listeningPort;
}

void HttpTestServer::goAway()
{
    server->close();
    const QList<QTcpSocket *> sockets = connections.keys();
    connections.clear();
    for (QTcpSocket *socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        // The disconnected handler, which normally deletes the socket, was cut off above, so it is
        // done here.
        socket->deleteLater();
    }
}

bool HttpTestServer::comeBack()
{
    // Returns false when the port cannot be bound again, for instance because another program has
    // taken it meanwhile.
    return server->listen(QHostAddress::LocalHost, listeningPort);
}

QUrl HttpTestServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(port()) + path);
}

void HttpTestServer::setHandler(Handler newHandler)
{
    handler = std::move(newHandler);
}

QList<QByteArray> HttpTestServer::requestedPaths() const
{
    QList<QByteArray> paths;
    for (const Request &request : log)
        paths.append(request.path);
    return paths;
}

void HttpTestServer::onNewConnection()
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        socket->setParent(this);
        // The serial keeps counting across goAway and comeBack, so requests with the same
        // Request::connection came over the same connection.
        connections.insert(socket, Connection{++connectionCount, {}, false});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            connections.remove(socket);
            socket->deleteLater();
        });
    }
}

void HttpTestServer::onReadyRead(QTcpSocket *socket)
{
    auto it = connections.find(socket);
    if (it == connections.end())
        return;
    it->buffer += socket->readAll();
    Request request;
    // One read may bring several requests, which are answered in order. The flag is tested before
    // each, so those behind a silencing answer are neither logged nor handled.
    while (!it->silent && takeRequest(*it, request)) {
        // Logged first, so that a handler asking for requestedPaths() finds the current request in
        // it.
        log.append(request);
        const Response response = handler ? handler(request) : Response::error(404, "Not Found");
        respond(socket, *it, response);
    }
}

// Cuts one complete request (head and any body) off the front of the buffer.
bool HttpTestServer::takeRequest(Connection &connection, Request &request)
{
    const int headEnd = connection.buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    const QList<QByteArray> lines = connection.buffer.left(headEnd).split('\n');
    request = Request();
    request.connection = connection.serial;
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A head of 50 bytes with "Content-Length: 10" needs 50 + 4 + 10 = 64 bytes. With fewer, the
    // buffer is left alone and the head is parsed again when more data comes. A length that is not
    // a number counts as 0.
    const int total = headEnd + 4 + request.header("Content-Length").toInt();
    if (connection.buffer.size() < total)
        return false;
    connection.buffer.remove(0, total);
    return true;
}

void HttpTestServer::respond(QTcpSocket *socket, Connection &connection, const Response &response)
{
    if (response.delivery == Delivery::Stall) {
        // The request is taken and logged, but the connection stays open without an answer.
        connection.silent = true;
        return;
    }
    if (response.delivery == Delivery::Late) {
        // A server that takes its time: requests that came meanwhile wait in the buffer.
        connection.silent = true;
        Response later = response;
        // Otherwise respond would take this branch again and put the answer off for ever.
        later.delivery = Delivery::Complete;
        QTimer::singleShot(response.delayMs, socket, [this, socket, later] {
            // Looked up again rather than captured, because the connection may have gone during
            // the delay.
            auto it = connections.find(socket);
            if (it == connections.end())
                return;
            // Cleared first, or onReadyRead would leave the waiting requests in the buffer. The
            // late answer is written before they are handled, which keeps the answers in order.
            it->silent = false;
            respond(socket, *it, later);
            onReadyRead(socket);
        });
        return;
    }
    // A negative length stands for the real size of the body; any other value is announced as
    // given.
    const qint64 length = response.contentLength < 0 ? response.body.size() : response.contentLength;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
    // These answers carry no length, so only the end of the connection can tell the client that
    // the body is over.
    if (response.delivery == Delivery::Endless || response.delivery == Delivery::Unsized)
        head += "Connection: close\r\n";
    else if (response.delivery == Delivery::Chunked || response.delivery == Delivery::ChunkedCut)
        head += "Transfer-Encoding: chunked\r\n";
    else
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    for (const auto &header : response.headers)
        head += header.first + ": " + header.second + "\r\n";
    head += "\r\n";

    switch (response.delivery) {
    case Delivery::Endless:
        connection.silent = true;
        socket->write(head);
        sendForEver(socket, response.body);
        return;
    case Delivery::Trickle:
        // Keeps other answers from being mixed into a body that is still on its way. Nothing
        // clears the flag again, so this is the connection's last answer.
        connection.silent = true;
        socket->write(head);
        trickle(socket, response.body, response.trickleMs);
        return;
    case Delivery::Chunked:
    case Delivery::ChunkedCut: {
        // The body needs at least two bytes: half of one byte is 0, and a chunk of size 0 marks
        // the end. Five bytes are split into 2 and 3. Chunk sizes are written in hexadecimal, so
        // 32 bytes are announced as 20.
        const QByteArray first = response.body.left(response.body.size() / 2);
        const QByteArray second = response.body.mid(first.size());
        socket->write(head + QByteArray::number(first.size(), 16) + "\r\n" + first + "\r\n");
        if (response.delivery == Delivery::ChunkedCut) {
            connection.silent = true;
            socket->disconnectFromHost(); // neither the rest nor the last chunk comes
            return;
        }
        socket->write(QByteArray::number(second.size(), 16) + "\r\n" + second + "\r\n0\r\n\r\n");
        return;
    }
    case Delivery::Unsized:
        connection.silent = true;
        socket->write(head + response.body);
        socket->disconnectFromHost();
        return;
    // The other kinds send the same bytes and differ only in what happens to the connection
    // afterwards.
    default:
        break;
    }
    socket->write(head + response.body);
    if (response.delivery == Delivery::Hold)
        connection.silent = true;
    else if (response.delivery == Delivery::Close)
        socket->disconnectFromHost(); // sends what is written, then closes
    else if (response.delivery == Delivery::Reset) {
        connection.silent = true;
        // Hands over as much as the system will take, because abort discards what is still in the
        // socket's buffer.
        socket->flush();
        // Later, so the connection's bookkeeping is not removed while it is in use.
        QTimer::singleShot(0, socket, [socket] { socket->abort(); });
    }
}

// Writes chunk again each time the previous one has left, so memory stays flat.
// Written from a timer, not from bytesWritten: on Windows a socket that always takes more keeps
// the thread's socket messages coming ahead of its posted events, and a client on the same
// thread (the tests') would never hear of the bytes it received.
void HttpTestServer::sendForEver(QTcpSocket *socket, const QByteArray &chunk)
{
    // An empty chunk could never grow by doubling, so a single byte stands in for it. One byte
    // reaches 65536 after 16 rounds; three bytes stop at 98304, the first size not below 64 KiB.
    QByteArray block = chunk.isEmpty() ? QByteArray(1, 'x') : chunk;
    while (block.size() < 64 * 1024)
        block += block;
    auto *timer = new QTimer(socket);
    connect(timer, &QTimer::timeout, socket, [socket, block, timer] {
        // Tops the socket up to 16 blocks, which is 1 MiB for blocks of 64 KiB, then leaves the
        // rest to the next tick. A client that stops reading therefore stops the writing too.
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 16 * block.size()) {
            if (socket->write(block) < 0)
                break;
        }
        if (socket->state() != QAbstractSocket::ConnectedState)
            timer->stop();
    });
    timer->setTimerType(Qt::PreciseTimer);
    timer->start(1);
    socket->write(block);
}

void HttpTestServer::trickle(QTcpSocket *socket, const QByteArray &body, int intervalMs)
{
    // A child of the socket, so it cannot outlive the connection it writes to.
    auto *timer = new QTimer(socket);
    auto sent = std::make_shared<int>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, body, sent] {
        // Three bytes at 100 ms leave after about 100, 200 and 300 ms, and the tick after that
        // stops the timer. An empty body stops it on the first tick. The connection is left open.
        if (*sent >= body.size()) {
            timer->stop();
            return;
        }
        socket->write(body.mid((*sent)++, 1));
    });
    timer->start(intervalMs);
}
