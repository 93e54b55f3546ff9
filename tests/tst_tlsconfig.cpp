#include "core/buildconfig.h"
#include "core/net/tlsconfig.h"
#include "support/testca.h"
#include "support/testutil.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

// Answers every request on 127.0.0.1 over TLS with one certificate, "ok" and a closed connection.
class TlsServer : public QTcpServer
{
public:
    TlsServer(const TestCa::Issued &identity)
    {
        certificate = QSslCertificate(TestUtil::readFile(identity.certificate), QSsl::Pem);
        key = QSslKey(TestUtil::readFile(identity.key), QSsl::Ec, QSsl::Pem);
        listen(QHostAddress::LocalHost);
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(certificate);
        socket->setPrivateKey(key);
        connect(socket, &QSslSocket::readyRead, socket, [socket] {
            if (socket->readAll().contains("\r\n\r\n"))
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        });
        connect(socket, &QSslSocket::bytesWritten, socket, [socket] {
            if (socket->bytesToWrite() == 0)
                socket->disconnectFromHost();
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), socket,
                [] { /* the client decides; a refused handshake ends the connection */ });
        socket->startServerEncryption();
    }

private:
    QSslCertificate certificate;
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
    void pinnedChain();

private:
    QTemporaryDir pki;
    TestCa::Issued caA;
    TestCa::Issued caB;
    TestCa::Issued serverA;
};

void tst_TlsConfig::initTestCase()
{
    QVERIFY(pki.isValid());
    if (!tlsAvailable() || TestCa::program().isEmpty())
        return; // the tests that need them skip
    caA = TestCa::makeCa(pki.path(), "Operator CA");
    caB = TestCa::makeCa(pki.path(), "Other CA");
    QVERIFY(caA.isValid() && caB.isValid());
    serverA = TestCa::issueServer(caA, pki.path(), "server");
    QVERIFY(serverA.isValid());
}

void tst_TlsConfig::baseUrl_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("url");

    QTest::newRow("http") << "http" << "updates.example.org" << 80 << "http://updates.example.org:80";
    QTest::newRow("https") << "https" << "updates.example.org" << 443 << "https://updates.example.org:443";
    QTest::newRow("other port") << "https" << "127.0.0.1" << 18443 << "https://127.0.0.1:18443";
    QTest::newRow("IDN host") << "http" << "cập-nhật.example" << 80 << "http://xn--cp-nht-bf8be.example:80";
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
    QCOMPARE(address.baseUrl().toString(QUrl::FullyEncoded), url);
    QCOMPARE(address.encrypted(), url.startsWith("https:"));
    QVERIFY(address.baseUrl().userInfo().isEmpty());
}

void tst_TlsConfig::pinning_data()
{
    QTest::addColumn<QString>("pin"); // "A", "B", "none", "garbage"
    QTest::addColumn<bool>("reached");

    QTest::newRow("pinned CA vouches for the server") << "A" << true;
    QTest::newRow("pinned CA is not the server's") << "B" << false;
    QTest::newRow("the system's CAs do not know it") << "none" << false;
    QTest::newRow("a pin holding no certificate trusts nothing") << "garbage" << false;
}

void tst_TlsConfig::pinning()
{
    QFETCH(QString, pin);
    QFETCH(bool, reached);
    if (!caA.isValid())
        QSKIP("needs TLS in this Qt and the openssl tool");

    const QByteArray pem = pin == "A" ? TestUtil::readFile(caA.certificate)
                         : pin == "B" ? TestUtil::readFile(caB.certificate)
                         : pin == "garbage" ? QByteArray("-----BEGIN CERTIFICATE-----\nnot one\n") : QByteArray();
    const QSslConfiguration config = updateServerTlsConfiguration(pem);
    QCOMPARE(config.peerVerifyMode(), QSslSocket::VerifyPeer);
    if (!pem.isEmpty())
        QCOMPARE(config.caCertificates(), QSslCertificate::fromData(pem, QSsl::Pem));

    TlsServer server(serverA);
    QVERIFY(server.isListening());
    QNetworkAccessManager manager;
    QNetworkRequest request(UpdateServerAddress{"https", "127.0.0.1", server.serverPort(), pem}.baseUrl());
    request.setSslConfiguration(config);
    QNetworkReply *reply = manager.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(20000));
    if (reached) {
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("ok"));
        QVERIFY(chainEndsAtPinnedCa(reply->sslConfiguration().peerCertificateChain(), pem));
    } else {
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
    }
    delete reply;
}

// What a transfer checks once encrypted, for TLS backends that trust the system's CAs too.
void tst_TlsConfig::pinnedChain()
{
    if (!caA.isValid())
        QSKIP("needs the openssl tool");
    const TestCa::Issued serverB = TestCa::issueServer(caB, pki.path(), "server B");
    QVERIFY(serverB.isValid());
    auto chain = [](const TestCa::Issued &issued) {
        return QSslCertificate::fromData(TestUtil::readFile(issued.certificate), QSsl::Pem);
    };
    const QByteArray pinA = TestUtil::readFile(caA.certificate);
    QVERIFY(chainEndsAtPinnedCa(chain(serverA), pinA));
    QVERIFY(chainEndsAtPinnedCa(chain(serverA) + chain(caA), pinA));
    QVERIFY(!chainEndsAtPinnedCa(chain(serverB), pinA));
    QVERIFY(!chainEndsAtPinnedCa(chain(serverB) + chain(caB), pinA));
    QVERIFY(!chainEndsAtPinnedCa({}, pinA));
    QVERIFY(chainEndsAtPinnedCa(chain(serverB), QByteArray())); // nothing pinned
}

QTEST_GUILESS_MAIN(tst_TlsConfig)
#include "tst_tlsconfig.moc"
