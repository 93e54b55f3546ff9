#include "core/buildconfig.h"
#include "core/net/tlsconfig.h"
#include "support/testca.h"
#include "support/testutil.h"

#include "core/net/httpengine.h"

#include <QNetworkReply>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Answers every request on 127.0.0.1 over TLS with one certificate (and the intermediate
// CAs given, sent after it), "ok" and a closed connection.
class TlsServer : public QTcpServer
{
public:
    // The server's own certificate must come first in the chain and match the private key; each
    // intermediate follows. No port is given, so the system picks a free one: callers check
    // isListening() and then ask for serverPort().
    TlsServer(const TestCa::Issued &identity, const QList<TestCa::Issued> &intermediates = {})
    {
        chain = QSslCertificate::fromData(TestUtil::readFile(identity.certificate), QSsl::Pem);
        for (const TestCa::Issued &ca : intermediates)
            chain += QSslCertificate::fromData(TestUtil::readFile(ca.certificate), QSsl::Pem);
        key = QSslKey(TestUtil::readFile(identity.key), QSsl::Ec, QSsl::Pem);
        listen(QHostAddress::LocalHost);
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        // The socket did not take over the descriptor, so it is dropped before any signal is
        // connected.
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // Certificate, key and handlers are all in place before startServerEncryption, as the
        // handshake needs the first two and may fail at any time after that.
        socket->setLocalCertificateChain(chain);
        socket->setPrivateKey(key);
        // The blank line ends the request's headers, and a GET has no body after them.
        // Content-Length 2 is the length of "ok" and has to change with it.
        connect(socket, &QSslSocket::readyRead, socket, [socket] {
            if (socket->readAll().contains("\r\n\r\n"))
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        });
        // bytesWritten may come several times for one answer; hanging up only when nothing is left
        // to write keeps the answer whole.
        connect(socket, &QSslSocket::bytesWritten, socket, [socket] {
            if (socket->bytesToWrite() == 0)
                socket->disconnectFromHost();
        });
        // Frees each socket when its connection ends; otherwise they would pile up until the
        // server, their parent, is destroyed.
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), socket,
                [] { /* the client decides; a refused handshake ends the connection */ });
        socket->startServerEncryption();
    }

private:
    QList<QSslCertificate> chain;
    QSslKey key;
};

class tst_TlsConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void baseUrl_data();
    void baseUrl();
    void pinning_data();
    void pinning();

private:
    // Holds the certificate and key files. They are read again by each test, so the directory has
    // to last as long as the test object.
    QTemporaryDir pki;
    // Stays invalid when initTestCase returns early, which is what the pinning tests look at to
    // skip.
    TestCa::Issued caA;
    TestCa::Issued caB;
    TestCa::Issued serverA;
    // The keys are the words used in the rows of pinnedChain_data, so renaming one means changing
    // those rows.
    QMap<QString, TestCa::Issued> issued; // every certificate made, by a short name
};

void tst_TlsConfig::initTestCase()
{
    QVERIFY(pki.isValid());
    if (!QSslSocket::supportsSsl() || TestCa::program().isEmpty())
        return; // the tests that need them skip
    caA = TestCa::makeCa(pki.path(), "Operator CA");
    caB = TestCa::makeCa(pki.path(), "Other CA");
    QVERIFY(caA.isValid() && caB.isValid());
    serverA = TestCa::issueServer(caA, pki.path(), "server");
    QVERIFY(serverA.isValid());

    // Certificates whose names copy the operator's: another CA of the same name, and
    // intermediates of one name under either root.
    const QString dir = pki.path();
    issued = {{"caA", caA}, {"caB", caB}, {"serverA", serverA}};
    issued["serverB"] = TestCa::issueServer(caB, dir, "server B");
    issued["twin"] = TestCa::makeCa(dir, "twin", "Operator CA");
    issued["serverTwin"] = TestCa::issueServer(issued["twin"], dir, "server of twin");
    issued["interA"] = TestCa::issueIntermediate(caA, dir, "intermediate A", "Operator Intermediate");
    issued["serverInterA"] = TestCa::issueServer(issued["interA"], dir, "server of intermediate A");
    issued["interB"] = TestCa::issueIntermediate(caB, dir, "intermediate B", "Operator Intermediate");
    issued["serverInterB"] = TestCa::issueServer(issued["interB"], dir, "server of intermediate B");
    for (auto it = issued.constBegin(); it != issued.constEnd(); ++it)
        QVERIFY2(it.value().isValid(), qPrintable(it.key()));
}

void tst_TlsConfig::baseUrl_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("url");

    // The port is written out even where it is the scheme's default, as in ":80" and ":443".
    QTest::newRow("http") << "http" << "updates.example.org" << 80 << "http://updates.example.org:80";
    QTest::newRow("https") << "https" << "updates.example.org" << 443 << "https://updates.example.org:443";
    QTest::newRow("other port") << "https" << "127.0.0.1" << 18443 << "https://127.0.0.1:18443";
    QTest::newRow("IDN host") << "http" << "cập-nhật.example" << 80 << "http://xn--cp-nht-bf8be.example:80";
    // An empty scheme tells baseUrl to take the built-in address; the host and port of this row
    // are not used.
    QTest::newRow("built in") << QString() << QString() << 0
                              << QStringLiteral("%1://%2:%3").arg(BuildConfig::UpdateScheme, BuildConfig::UpdateHost)
                                     .arg(BuildConfig::UpdatePort);
}

void tst_TlsConfig::baseUrl()
{
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, url);

    UpdateServerAddress address = scheme.isEmpty() ? UpdateServerAddress::builtIn() : UpdateServerAddress{scheme, host, port, {}};
    // FullyEncoded gives the host in its ASCII form, so "cập-nhật.example" is compared as
    // "xn--cp-nht-bf8be.example".
    QCOMPARE(address.baseUrl().toString(QUrl::FullyEncoded), url);
    QCOMPARE(address.encrypted(), url.startsWith("https:"));
    QVERIFY(address.baseUrl().userInfo().isEmpty());
}

void tst_TlsConfig::pinning_data()
{
    QTest::addColumn<QString>("pin"); // "A", "B", "none", "garbage"
    QTest::addColumn<bool>("reached");
    QTest::addColumn<QString>("server"); // the server's certificate, then what it sends along

    QTest::newRow("pinned CA vouches for the server") << "A" << true << "serverA";
    QTest::newRow("pinned CA is not the server's") << "B" << false << "serverA";
    QTest::newRow("the system's CAs do not know it") << "none" << false << "serverA";
    QTest::newRow("a pin holding no certificate trusts nothing") << "garbage" << false << "serverA";
    QTest::newRow("through an intermediate the server sends") << "A" << true << "serverInterA interA";
    QTest::newRow("through an intermediate of another root") << "A" << false << "serverInterB interB";
    QTest::newRow("another CA of the same name, sent along") << "A" << false << "serverTwin twin";
    QTest::newRow("the pinned CA sent beside another's server") << "A" << false << "serverB caA";
    QTest::newRow("server and another CA, sent along") << "A" << false << "serverB caB";
    QTest::newRow("one of two pinned CAs") << "B A" << true << "serverA";
    QTest::newRow("through an intermediate, root sent") << "A" << true << "serverInterA interA caA";
    QTest::newRow("intermediate of another root, pinned root sent") << "A" << false << "serverInterB interB caA";
    QTest::newRow("intermediate missing") << "A" << false << "serverInterA";
}

// Every request of the launcher goes through the engine, which holds a server to the CAs it is
// given: the chain OpenSSL verifies must end at one of their keys, before a byte is sent.
void tst_TlsConfig::pinning()
{
    QFETCH(QString, pin);
    QFETCH(bool, reached);
    QFETCH(QString, server);
    if (!caA.isValid())
        QSKIP("needs TLS in this Qt (for the test's server) and the openssl tool");

    QByteArray pem;
    for (const QString &name : pin.split(QLatin1Char(' ')))
        pem += name == "A" ? TestUtil::readFile(caA.certificate)
             : name == "B" ? TestUtil::readFile(caB.certificate)
             : name == "garbage" ? QByteArray("-----BEGIN CERTIFICATE-----\nnot one\n") : QByteArray();

    const QStringList names = server.split(QLatin1Char(' '));
    QList<TestCa::Issued> sent;
    for (const QString &name : names.mid(1))
        sent << issued.value(name);
    TlsServer tls(issued.value(names.first()), sent);
    QVERIFY(tls.isListening());
    HttpEngine engine;
    HttpExchange::Request request;
    request.endpoint.base = UpdateServerAddress{"https", "127.0.0.1", tls.serverPort(), pem}.baseUrl();
    request.endpoint.caPem = pem;
    request.url = request.endpoint.url(QStringLiteral("/"));
    std::unique_ptr<HttpExchange> reply(engine.get(request));
    QByteArray body;
    QObject::connect(reply.get(), &HttpExchange::readyRead, reply.get(), [&] { body += reply->readAll(); });
    QSignalSpy finished(reply.get(), &HttpExchange::finished);
    QVERIFY(finished.wait(20000));
    body += reply->readAll();
    if (reached) {
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(body, QByteArray("ok"));
        QVERIFY(reply->whole());
    } else {
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(reply->status(), 0);
    }
}

// Networking needs an event loop but no windows, so this runs without a display.
QTEST_GUILESS_MAIN(tst_TlsConfig)
#include "tst_tlsconfig.moc"
