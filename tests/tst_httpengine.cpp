/*
 * Checks how the HTTP engine judges and delivers answers by letting it talk to a real TCP server
 * inside the test. RawServer picks a prepared answer by request path and writes it byte for byte;
 * a test points a request at the server's port, starts engine.get() and gathers the body from
 * readyRead plus one last readAll(). The server lives in the test's own thread, so it answers only
 * while QSignalSpy::wait() runs the event loop. One test compares the outcome of many answers row
 * by row, the other measures how much of a large body piles up behind a slow reader.
 */
#include "core/net/httpengine.h"

#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

// Answers each request on 127.0.0.1 with the bytes given for its path, exactly as given, then
// closes the connection or keeps it open: heads and bodies no ordinary server would send.
class RawServer : public QTcpServer
{
public:
    RawServer(const QHash<QByteArray, QByteArray> &answers, bool close)
        : answers(answers)
        , close(close)
    {
        // Port 0 lets the system choose a free port, so test runs side by side do not collide; a
        // test reads the chosen one with serverPort().
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting connections, so the queue is
            // emptied each time.
            while (QTcpSocket *socket = nextPendingConnection()) {
                // A request head may arrive in several pieces, so each connection gathers its
                // bytes here until the blank line. The buffer belongs to the connection and is
                // freed when it disconnects.
                auto *pending = new QByteArray;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending] {
                    *pending += socket->readAll();
                    const int end = pending->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    // The second word of the request line is the path: "GET /there HTTP/1.1" gives
                    // "/there".
                    const QByteArray path = pending->left(pending->indexOf("\r\n")).split(' ').value(1);
                    // The answered head is dropped so that the next request on a kept-open
                    // connection starts at the front of the buffer. What follows the blank line
                    // stays, which suits requests without a body.
                    pending->remove(0, end + 4);
                    // The 404 is for paths missing from the table. A path listed with an empty
                    // answer gets nothing written at all.
                    socket->write(this->answers.value(path, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
                    // disconnectFromHost() first sends what is still waiting to be written, so the
                    // answer arrives in full before the connection ends.
                    if (this->close)
                        socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, [socket, pending] {
                    delete pending;
                    socket->deleteLater();
                });
            }
        });
    }

private:
    QHash<QByteArray, QByteArray> answers;
    bool close;
};

class tst_HttpEngine : public QObject
{
    Q_OBJECT

private slots:
    void verdict_data();
    void verdict();
    void unreadBodyWaitsInTheConnection();
};

void tst_HttpEngine::verdict_data()
{
    QTest::addColumn<QByteArray>("answer"); // for "/"
    QTest::addColumn<QByteArray>("there");  // for "/there"
    QTest::addColumn<bool>("close");        // the server closes after the answer
    QTest::addColumn<bool>("whole");
    // Kept as an int, so that verdict() can compare it with int(x->error()).
    QTest::addColumn<int>("error");         // QNetworkReply::NetworkError
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    const QByteArray hello = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    const int none = QNetworkReply::NoError;
    const int closed = QNetworkReply::RemoteHostClosedError;
    const int bounds = QNetworkReply::ProtocolFailure;
    QTest::newRow("length met") << hello << QByteArray() << false << true << none << 200 << QByteArray("hello");
    // A body that ends with its connection is delivered without an error, yet it does not count as
    // whole: nothing in the answer tells a complete body from a cut one.
    QTest::newRow("HTTP/1.0, no length, closed")
        << QByteArray("HTTP/1.0 200 OK\r\n\r\nhello") << QByteArray() << true << false << none << 200 << QByteArray("hello");
    QTest::newRow("HTTP/1.1, no length, closed")
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello") << QByteArray() << true << false << none << 200
        << QByteArray("hello");
    // Ten bytes are promised and five arrive. Unlike the rows without a length this is an error,
    // but the five bytes and the status are still handed over.
    QTest::newRow("length short, closed")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello") << QByteArray() << true << false << closed
        << 200 << QByteArray("hello");
    QTest::newRow("chunked with its last chunk")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n") << QByteArray()
        << false << true << none << 200 << QByteArray("hello");
    QTest::newRow("chunked without its last chunk")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n") << QByteArray() << true
        << false << closed << 200 << QByteArray("hello");
    QTest::newRow("204, no body") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << QByteArray() << false << true
                                  << none << 204 << QByteArray();
    QTest::newRow("404 with its page") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone")
                                       << QByteArray() << false << true << int(QNetworkReply::ContentNotFoundError)
                                       << 404 << QByteArray("gone");
    QTest::newRow("401") << QByteArray("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n")
                         << QByteArray() << false << true << int(QNetworkReply::AuthenticationRequiredError) << 401
                         << QByteArray();
    QTest::newRow("a few 1xx blocks, then the answer")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n") + hello
        << QByteArray() << false << true << none << 200 << QByteArray("hello");
    // The connection stays open here, so the exchange can end in time only because the engine
    // gives up after a number of blocks. No final status was seen, hence 0.
    QByteArray informational;
    for (int i = 0; i < 40; ++i)
        informational += "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n";
    QTest::newRow("1xx blocks without end") << informational << QByteArray() << false << false << bounds << 0
                                             << QByteArray();
    // 400 lines of a little over 1000 bytes each make a head of about 400 KB.
    QByteArray huge = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 400; ++i)
        huge += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(1000, 'a') + "\r\n";
    QTest::newRow("a head over its bound") << huge + "Content-Length: 5\r\n\r\nhello" << QByteArray() << false << false
                                           << bounds << 0 << QByteArray();
    // The first answer's body "not" must not leak into what the reader receives; only the second
    // answer counts.
    QTest::newRow("redirect on the same server, followed")
        << QByteArray("HTTP/1.1 302 Found\r\nLocation: /there\r\nContent-Length: 3\r\n\r\nnot") << hello << false << true
        << none << 200 << QByteArray("hello");
    // Host and port both differ from the test server's, so the redirect is not followed: the 302
    // itself is the answer, whole and without an error.
    QTest::newRow("redirect to another server, the answer")
        << QByteArray("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.2:9/there\r\nContent-Length: 0\r\n\r\n") << hello
        << false << true << none << 302 << QByteArray();
}

// Whether an answer is whole is the engine's verdict, the same for every request: a length
// met, a last chunk, or no body by its status; never a body that ended with its connection.
void tst_HttpEngine::verdict()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, there);
    QFETCH(bool, close);
    QFETCH(bool, whole);
    QFETCH(int, error);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    RawServer server({{"/", answer}, {"/there", there}}, close);
    QVERIFY(server.isListening());
    HttpEngine engine;
    HttpExchange::Request request;
    request.endpoint.base = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
    request.url = request.endpoint.url(QStringLiteral("/"));
    request.sameOriginRedirects = 5;
    std::unique_ptr<HttpExchange> x(engine.get(request));
    QByteArray received;
    // The exchange is also the context object, so the connection goes away together with it.
    connect(x.get(), &HttpExchange::readyRead, x.get(), [&] { received += x->readAll(); });
    QSignalSpy started(x.get(), &HttpExchange::started);
    QSignalSpy finished(x.get(), &HttpExchange::finished);
    QVERIFY(finished.wait(10000));
    // Picks up bytes that no readyRead has handed over by the time the exchange finished.
    received += x->readAll();
    // Holds for each row: 1xx blocks and a followed redirect add no second start, and a refused
    // head still gives one.
    QCOMPARE(started.count(), 1);
    QCOMPARE(x->whole(), whole);
    QCOMPARE(int(x->error()), error);
    QCOMPARE(x->status(), status);
    QCOMPARE(received, body);
    QCOMPARE(x->headOverflow(), error == QNetworkReply::ProtocolFailure);
}

// A reader that does not keep up holds the answer back in the connection (libcurl stops
// reading it), so what waits in memory stays bounded however fast the server sends.
void tst_HttpEngine::unreadBodyWaitsInTheConnection()
{
    const QByteArray big(8 * 1024 * 1024, 'z');
    // The connection is left open, so the end of the body is known by its length alone.
    RawServer server({{"/", "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(big.size()) + "\r\n\r\n" + big}},
                     false);
    HttpEngine engine;
    HttpExchange::Request request;
    request.endpoint.base = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
    request.url = request.endpoint.url(QStringLiteral("/"));
    std::unique_ptr<HttpExchange> x(engine.get(request));
    qint64 most = 0;
    qint64 received = 0;
    // Records the largest amount seen waiting and reads nothing, so that the timer below stays the
    // only reader until the exchange ends.
    connect(x.get(), &HttpExchange::readyRead, x.get(), [&] { most = qMax(most, x->bytesAvailable()); });
    // Read now and then only: between two reads the server could send many megabytes.
    QTimer reader;
    connect(&reader, &QTimer::timeout, x.get(), [&] { received += x->readAll().size(); });
    reader.start(10);
    QSignalSpy finished(x.get(), &HttpExchange::finished);
    QVERIFY(finished.wait(60000));
    received += x->readAll().size();
    QVERIFY(x->whole());
    QCOMPARE(received, qint64(big.size()));
    // The extra 1 MiB leaves room for data already on its way when the reading is held back.
    QVERIFY2(most <= HttpExchange::ReadBufferBytes + 1024 * 1024, qPrintable(QString::number(most)));
}

QTEST_GUILESS_MAIN(tst_HttpEngine)
#include "tst_httpengine.moc"
