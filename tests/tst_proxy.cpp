/*
 * Downloads a manifest and five files from a loopback server while the environment names a local
 * forwarding proxy, then compares what server, proxy and game folder ended up with. The data
 * function gives each row its proxy setting and the road expected of it, and the test turns that
 * into environment variables before it creates the driver. The variables belong to the whole
 * process, so they are cleared before and after each row.
 */
#include "core/net/downloader.h"
#include "support/downloaderdriver.h"
#include "support/forwardingproxy.h"
#include "support/gamefolder.h"
#include "support/httptestserver.h"
#include "support/testutil.h"

#include <QCryptographicHash>
#include <QtTest>

#include <memory>

using namespace TestUtil;

// The update goes through the proxy the player's system names (here: http_proxy and no_proxy,
// the way Qt reads them outside Windows).
class tst_Proxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void updateRoad_data();
    void updateRoad();

private:
    std::unique_ptr<GameFolder> game;
};

namespace {

constexpr int FileCount = 5;
const QByteArray Manifest = "<?xml version=\"1.0\"?><FileCount/>\n";

QByteArray contentOf(int i)
{
    // Size and seed both follow from the index: file 0 is 4096 bytes from seed 7, file 4 is 4100
    // bytes from seed 11. The server, the request and the last check each call this anew, so the
    // same index must give the same bytes.
    return randomBytes(4096 + i, quint32(i + 7));
}

}

void tst_Proxy::initTestCase()
{
#ifdef Q_OS_WIN
    // There Qt takes the proxy from WinHTTP and Internet Options, never from the environment.
    QSKIP("the proxy is set through the environment only outside Windows");
#endif
}

void tst_Proxy::init()
{
    game = std::make_unique<GameFolder>();
    QVERIFY(game->isValid());
    // What the machine itself has set must not decide a row, so more names are cleared here than
    // the two updateRoad sets.
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "NO_PROXY"})
        qunsetenv(name);
}

void tst_Proxy::cleanup()
{
    // Qt Test runs this after a failed check too, so a row that returned early leaves no proxy to
    // the next.
    for (const char *name : {"http_proxy", "no_proxy"})
        qunsetenv(name);
    game.reset();
}

void tst_Proxy::updateRoad_data()
{
    QTest::addColumn<bool>("proxyWantsCredentials");
    QTest::addColumn<bool>("settingHasCredentials");
    QTest::addColumn<bool>("serverExcluded");
    QTest::addColumn<bool>("throughProxy");
    QTest::addColumn<bool>("arrives");

    QTest::newRow("through the proxy") << false << false << false << true << true;
    QTest::newRow("proxy credentials from the setting") << true << true << false << true << true;
    QTest::newRow("407: the setting has no credentials") << true << false << false << true << false;
    QTest::newRow("no_proxy names the server") << false << false << true << false << true;
}

void tst_Proxy::updateRoad()
{
    QFETCH(bool, proxyWantsCredentials);
    QFETCH(bool, settingHasCredentials);
    QFETCH(bool, serverExcluded);
    QFETCH(bool, throughProxy);
    QFETCH(bool, arrives);

    HttpTestServer server([](const HttpTestServer::Request &request) {
        if (request.path == "/zeph2/version.xml")
            return HttpTestServer::Response::ok(Manifest);
        for (int i = 0; i < FileCount; ++i) {
            if (request.path == "/zeph2/file" + QByteArray::number(i))
                return HttpTestServer::Response::ok(contentOf(i));
        }
        return HttpTestServer::Response::error(404, "Not Found");
    });
    ForwardingProxy proxy;
    if (proxyWantsCredentials)
        proxy.requireCredentials("player", "s3cret:x");
    // The colon in the password is percent-encoded in the setting while the proxy expects it
    // plain, so this row passes only if it is decoded on the way.
    qputenv("http_proxy", settingHasCredentials ? proxy.address("player", "s3cret%3Ax") : proxy.address());
    // The server stands second in the list, so the match has to look past the first entry.
    if (serverExcluded)
        qputenv("no_proxy", "example.org,127.0.0.1");

    const DownloaderOptions options = loopbackOptions(server.port());
    DownloaderDriver driver(options);
    QCOMPARE(driver.fetchManifest(10000), arrives);
    if (!arrives) {
        // Reported, and not asked again: the proxy's credentials are not the player's to give.
        QCOMPARE(driver.manifestFailures, 1);
        QVERIFY2(driver.errors.contains(Downloader::errorMessage(QNetworkReply::ProxyAuthenticationRequiredError)),
                 qPrintable(driver.errors.join(QLatin1Char('|'))));
        QCOMPARE(proxy.requests().size(), 1);
        QCOMPARE(proxy.refused(), 1);
        // Nothing reached the server: a refusal by the proxy must not lead to a direct request.
        QCOMPARE(server.requests().size(), 0);
        return;
    }
    for (int i = 0; i < FileCount; ++i)
        driver.fetch(QStringLiteral("file%1").arg(i), contentOf(i).size(),
                     QString::fromLatin1(QCryptographicHash::hash(contentOf(i), QCryptographicHash::Md5).toHex()));
    QVERIFY(driver.waitForAll(10000));
    for (int i = 0; i < FileCount; ++i) {
        QVERIFY(driver.ended.value(QStringLiteral("file%1").arg(i)));
        QCOMPARE(readFile(QStringLiteral("file%1").arg(i)), contentOf(i));
    }

    // Every request reached the server once, and through the proxy exactly when it should.
    QList<QByteArray> expected{"/zeph2/version.xml"};
    for (int i = 0; i < FileCount; ++i)
        expected << "/zeph2/file" + QByteArray::number(i);
    // Downloads may be served in any order, so both lists are sorted; duplicates stay in and would
    // fail the comparison.
    QList<QByteArray> served = server.requestedPaths();
    std::sort(served.begin(), served.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(served, expected);
    QList<QByteArray> forwarded;
    const QByteArray origin = "http://127.0.0.1:" + QByteArray::number(server.port());
    for (const QByteArray &line : proxy.requests()) {
        // A proxy is asked for the absolute URL, so the second word is the origin followed by the
        // path, and cutting the origin leaves a path like /zeph2/file0. A line with too few words
        // gives an empty value and fails the check.
        const QList<QByteArray> words = line.split(' ');
        QCOMPARE(words.value(0), QByteArray("GET"));
        QVERIFY2(words.value(1).startsWith(origin + '/'), line.constData());
        forwarded << words.value(1).mid(origin.size());
    }
    std::sort(forwarded.begin(), forwarded.end());
    if (!throughProxy) {
        QCOMPARE(forwarded, QList<QByteArray>());
        return;
    }
    // A request the proxy refused for want of credentials came again with them.
    forwarded.erase(std::unique(forwarded.begin(), forwarded.end()), forwarded.end());
    QCOMPARE(forwarded, expected);
    // Each refusal adds one request to the six wanted: with 2 refused, the proxy must have seen 8.
    QCOMPARE(proxy.requests().size(), expected.size() + proxy.refused());
    QVERIFY(proxy.refused() <= (proxyWantsCredentials ? expected.size() : 0));
}

QTEST_MAIN(tst_Proxy)
#include "tst_proxy.moc"
