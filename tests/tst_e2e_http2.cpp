#include "core/net/connectionuse.h"
#include "core/net/downloader.h"
#include "core/net/httpengine.h"
#include "support/downloaderdriver.h"
#include "support/forwardingproxy.h"
#include "support/gamefolder.h"
#include "support/nginxserver.h"
#include "support/numberedfiles.h"
#include "support/testca.h"
#include "support/testutil.h"

#include <QTemporaryDir>
#include <QTcpServer>
#include <QtTest>

#include <memory>

using namespace TestUtil;

// The update over https from nginx, which offers HTTP/2 or not: the transfers take it when it
// is offered, fall back to HTTP/1.1 when it is not, and the password road holds on both.
class tst_E2eHttp2 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void update_data();
    void update();
    void mirrorCertifiedByTheOperatorsCa_data();
    void mirrorCertifiedByTheOperatorsCa();
    void oneStreamCancelledWhileTheOthersFlow();

private:
    std::unique_ptr<GameFolder> game;
    QTemporaryDir certificates;
    TestCa::Issued ca;
    TestCa::Issued serverCertificate;
};

namespace {

constexpr int FileCount = 300;
const QString User = QStringLiteral("anonymous");
const QString Password = QStringLiteral("pellwick-h2");

const NumberedFiles Served(QStringLiteral("file%1.dat"), 4, 10240, 0, 11);

}

void tst_E2eHttp2::initTestCase()
{
    if (TestCa::program().isEmpty())
        QSKIP("openssl is not installed");
    ca = TestCa::makeCa(certificates.path(), QStringLiteral("ca"));
    serverCertificate = TestCa::issueServer(ca, certificates.path(), QStringLiteral("server"));
    QVERIFY(serverCertificate.isValid());
}

void tst_E2eHttp2::init()
{
    game = std::make_unique<GameFolder>();
    QVERIFY(game->isValid());
    qunsetenv("https_proxy");
    qunsetenv("http_proxy");
}

void tst_E2eHttp2::cleanup()
{
    qunsetenv("https_proxy");
    game.reset();
}

void tst_E2eHttp2::update_data()
{
    QTest::addColumn<bool>("http2");
    QTest::addColumn<bool>("password");
    QTest::addColumn<bool>("proxy");
    QTest::addColumn<bool>("gzip");

    QTest::newRow("HTTP/2 offered") << true << false << false << false;
    QTest::newRow("HTTP/1.1 only") << false << false << false << false;
    QTest::newRow("password over HTTP/2") << true << true << false << false;
    QTest::newRow("HTTP/2 through the player's proxy") << true << false << true << false;
    // Compressed answers over HTTP/2 carry no length: the end of each stream is what makes
    // them whole, and each file is asked for once.
    QTest::newRow("HTTP/2 with gzip on") << true << false << false << true;
    QTest::newRow("HTTP/1.1 with gzip on") << false << false << false << true;
}

void tst_E2eHttp2::update()
{
    QFETCH(bool, http2);
    QFETCH(bool, password);
    QFETCH(bool, proxy);
    QFETCH(bool, gzip);

    QTemporaryDir www;
    QVERIFY(Served.writeServed(www.path(), FileCount));
    NginxServer::Options serverOptions;
    serverOptions.root = www.path();
    serverOptions.certificate = serverCertificate.certificate;
    serverOptions.certificateKey = serverCertificate.key;
    serverOptions.http2 = http2;
    serverOptions.gzip = gzip;
    serverOptions.port = TestUtil::freePort();
    if (password) {
        serverOptions.userName = User;
        serverOptions.password = Password;
    }
    NginxServer server(serverOptions);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    ForwardingProxy forwarding;
    if (proxy)
        qputenv("https_proxy", forwarding.address());

    DownloaderOptions options = loopbackOptions(server.port(), QStringLiteral("https"));
    options.server.caPem = readFile(ca.certificate);
    DownloaderDriver driver(options);
    if (password) {
        QVERIFY(!driver.fetchManifest(20000));
        QCOMPARE(driver.passwordDemands, 1);
        driver.downloader.Login(Password);
        QTRY_COMPARE_WITH_TIMEOUT(driver.manifests, 1, 20000);
    } else {
        QVERIFY(driver.fetchManifest(20000));
    }
    for (int i = 0; i < FileCount; ++i)
        driver.fetch(Served.name(i), 10240,
                     Served.md5(i));
    QVERIFY(driver.waitForAll(120000));
    for (int i = 0; i < FileCount; ++i) {
        QVERIFY2(driver.ended.value(Served.name(i)), qPrintable(Served.name(i)));
        QCOMPARE(readFile(Served.name(i)), Served.content(i));
    }

    // Every file once, each over the protocol offered.
    QTRY_VERIFY_WITH_TIMEOUT(server.requests().size() >= 1 + FileCount, 10000);
    const QString protocol = http2 ? QStringLiteral("HTTP/2.0") : QStringLiteral("HTTP/1.1");
    int files = 0;
    for (const NginxServer::Request &request : server.requests()) {
        QCOMPARE(request.protocol, protocol);
        if (request.status == 401) {
            QVERIFY(password);
            continue;
        }
        QCOMPARE(request.status, 200);
        QCOMPARE(request.userName, password ? User : QString());
        const bool file = request.path.startsWith(QStringLiteral("/zeph2/file"));
        files += file ? 1 : 0;
        // nginx sent the compressed form (random bytes grow a little under gzip).
        if (gzip && file)
            QVERIFY2(request.bodyBytes != 10240, qPrintable(request.path));
    }
    QCOMPARE(files, FileCount);
    if (proxy) {
        // The whole update went through tunnels of the proxy.
        QVERIFY(!forwarding.requests().isEmpty());
        for (const QByteArray &line : forwarding.requests())
            QCOMPARE(line, "CONNECT 127.0.0.1:" + QByteArray::number(server.port()) + " HTTP/1.1");
    } else {
        QCOMPARE(forwarding.requests().size(), 0);
    }
}

// Giving up one request (a drop, a stall, a move to a mirror) ends its stream alone: the
// others on the connection go on to their ends, and nothing opens another connection.
void tst_E2eHttp2::oneStreamCancelledWhileTheOthersFlow()
{
    constexpr int Streams = 100;
    constexpr int Cancelled = 50;
    const QByteArray body = randomBytes(256 * 1024, 5);
    QTemporaryDir www;
    QVERIFY(writeFile(www.filePath(QStringLiteral("big.dat")), body));
    NginxServer::Options serverOptions;
    serverOptions.root = www.path();
    serverOptions.certificate = serverCertificate.certificate;
    serverOptions.certificateKey = serverCertificate.key;
    serverOptions.http2 = true;
    serverOptions.port = TestUtil::freePort();
    // Slow enough that every stream is still under way when one is given up.
    serverOptions.rateLimit = 512 * 1024;
    NginxServer server(serverOptions);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    HttpEngine engine;
    HttpEndpoint endpoint;
    endpoint.base = QUrl(server.baseUrl());
    endpoint.caPem = readFile(ca.certificate);
    QList<HttpExchange *> exchanges;
    QHash<HttpExchange *, QByteArray> received;
    int finished = 0;
    for (int i = 0; i < Streams; ++i) {
        HttpExchange::Request request;
        request.endpoint = endpoint;
        request.url = endpoint.url(QStringLiteral("/zeph2/big.dat"));
        request.url.setQuery(QStringLiteral("n=%1").arg(i));
        HttpExchange *x = engine.get(request, &engine);
        exchanges << x;
        QObject::connect(x, &HttpExchange::readyRead, x, [&, x, i] {
            received[x] += x->readAll();
            if (i == Cancelled)
                x->abort();
        });
        QObject::connect(x, &HttpExchange::finished, x, [&, x] {
            received[x] += x->readAll();
            ++finished;
        });
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished, Streams - 1, 60000);
    for (int i = 0; i < Streams; ++i) {
        HttpExchange *x = exchanges.at(i);
        if (i == Cancelled) {
            QVERIFY(received.value(x).size() < body.size());
            continue;
        }
        QVERIFY2(x->whole() && x->error() == QNetworkReply::NoError, qPrintable(x->errorString()));
        QVERIFY(x->usedHttp2());
        QVERIFY(received.value(x) == body);
    }
    // nginx logs the given-up stream too; every one came over the one connection.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), Streams, 10000);
    const qint64 connection = server.requests().first().connection;
    for (const NginxServer::Request &r : server.requests()) {
        QCOMPARE(r.protocol, QStringLiteral("HTTP/2.0"));
        QCOMPARE(r.connection, connection);
    }
}

QTEST_MAIN(tst_E2eHttp2)
void tst_E2eHttp2::mirrorCertifiedByTheOperatorsCa_data()
{
    QTest::addColumn<bool>("pinned");
    QTest::newRow("mirrors held to the pinned CA") << true;
    QTest::newRow("mirrors held to the system's CAs") << false;
}

// An operator with a private CA runs an https mirror: a launcher built to hold mirrors to the
// pinned CA fetches from it; one that trusts the system's CAs for mirrors cannot, and falls
// back on the update server.
void tst_E2eHttp2::mirrorCertifiedByTheOperatorsCa()
{
    QFETCH(bool, pinned);
    constexpr int Files = 8;
    QTemporaryDir www;
    QVERIFY(Served.writeServed(www.path(), Files));
    NginxServer::Options mainOptions;
    mainOptions.root = www.path();
    mainOptions.certificate = serverCertificate.certificate;
    mainOptions.certificateKey = serverCertificate.key;
    // Both on ports of their own: the launcher is given the main server's.
    auto freePort = [] {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort();
    };
    mainOptions.port = freePort();
    NginxServer main(mainOptions);
    NginxServer::Options mirrorOptions = mainOptions;
    mirrorOptions.port = freePort();
    NginxServer mirror(mirrorOptions);
    QString error;
    QVERIFY2(main.start(&error), qPrintable(error));
    QVERIFY2(mirror.start(&error), qPrintable(error));

    DownloaderOptions options = loopbackOptions(main.port(), QStringLiteral("https"));
    options.server.caPem = readFile(ca.certificate);
    options.mirrors = {QUrl(mirror.baseUrl())};
    options.mirrorsPinned = pinned;
    DownloaderDriver driver(options);
    QVERIFY(driver.fetchManifest(20000));
    for (int i = 0; i < Files; ++i)
        driver.fetch(Served.name(i), 10240,
                     Served.md5(i));
    QVERIFY(driver.waitForAll(120000));
    for (int i = 0; i < Files; ++i)
        QCOMPARE(readFile(Served.name(i)), Served.content(i));
    int fromMirror = 0;
    for (const NginxServer::Request &request : mirror.requests())
        fromMirror += request.status == 200 ? 1 : 0;
    if (pinned)
        QVERIFY2(fromMirror > 0, "the mirror served nothing");
    else
        QCOMPARE(fromMirror, 0);
}

#include "tst_e2e_http2.moc"
