#include "core/net/connectionuse.h"
#include "core/net/downloader.h"
#include "core/update/filedigest.h"
#include "support/downloaderdriver.h"
#include "support/gamefolder.h"
#include "support/h2testserver.h"
#include "support/numberedfiles.h"
#include "support/testutil.h"

#include <QHash>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Transfers over HTTP/2 from a server that misbehaves the way real ones do. Qt 5 does not
// send again what a GOAWAY or a reset stream cut off, so the transfers must, and every file
// must still arrive whole and right.
class tst_Http2 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void faults_data();
    void faults();
    void hostileHeads_data();
    void hostileHeads();

private:
    std::unique_ptr<GameFolder> game;
};

using namespace TestUtil;

namespace {

constexpr int FileBytes = 10240;

const NumberedFiles Served(QStringLiteral("file%1.dat"), 4, FileBytes, 0, 1);

}

void tst_Http2::initTestCase()
{
    if (!H2TestServer::available())
        QSKIP("python3-h2 is not installed (scripts/install-deps.sh installs it)");
}

void tst_Http2::init()
{
    game = std::make_unique<GameFolder>();
    QVERIFY(game->isValid());
}

void tst_Http2::cleanup()
{
    game.reset();
}

void tst_Http2::faults_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("goAwayAfter");
    QTest::addColumn<int>("reset");
    QTest::addColumn<int>("stall");
    QTest::addColumn<int>("silenceAfter");

    QTest::newRow("all answered") << 300 << 0 << -1 << -1 << 0;
    QTest::newRow("GOAWAY in the middle of 1000") << 1000 << 400 << -1 << -1 << 0;
    QTest::newRow("one stream reset after half its body") << 200 << 0 << 50 << -1 << 0;
    QTest::newRow("one stream stalls while the others flow") << 200 << 0 << -1 << 60 << 0;
    QTest::newRow("the connection goes silent") << 300 << 0 << -1 << -1 << 100;
}

void tst_Http2::faults()
{
    QFETCH(int, files);
    QFETCH(int, goAwayAfter);
    QFETCH(int, reset);
    QFETCH(int, stall);
    QFETCH(int, silenceAfter);

    QTemporaryDir www;
    QVERIFY(Served.writeServed(www.path(), files));
    H2TestServer::Options serverOptions;
    serverOptions.root = www.path();
    serverOptions.goAwayAfter = goAwayAfter;
    serverOptions.silenceAfter = silenceAfter;
    serverOptions.gather = ConnectionUse::Http2InFlight;
    if (reset >= 0)
        serverOptions.reset = Served.name(reset);
    if (stall >= 0)
        serverOptions.stall = Served.name(stall);
    H2TestServer server(serverOptions);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    DownloaderOptions options = loopbackOptions(server.port(), QStringLiteral("https"));
    options.server.caPem = server.caPem();
    TransferTiming timing;
    timing.stallMs = 1500;
    DownloaderDriver driver(options, timing);
    QVERIFY(driver.fetchManifest(10000));
    for (int i = 0; i < files; ++i)
        driver.fetch(Served.name(i), FileBytes,
                     Served.md5(i));
    QVERIFY(driver.waitForAll(60000));

    for (int i = 0; i < files; ++i) {
        QVERIFY2(driver.ended.value(Served.name(i)), qPrintable(Served.name(i)));
        QCOMPARE(readFile(Served.name(i)), Served.content(i));
    }
    // The connection carried as many requests at once as HTTP/2 allows, never more.
    QCOMPARE(server.mostOpen(), ConnectionUse::Http2InFlight);

    const QList<H2TestServer::Request> requests = server.requests();
    for (int broken : {reset, stall}) {
        if (broken < 0)
            continue;
        // Asked again once, for the rest only: the half that arrived was kept.
        const QString path = QStringLiteral("/zeph2/") + Served.name(broken);
        QCOMPARE(server.requestsFor(path), 2);
        QStringList ranges;
        QList<bool> overHttp2;
        for (const H2TestServer::Request &request : requests) {
            if (request.path == path) {
                ranges << request.range;
                overHttp2 << (request.stream != 0);
            }
        }
        // The half that arrived is kept when it reached the transfer; libcurl drops what it
        // still held of a stream the server reset, and that file is asked for whole again.
        QCOMPARE(ranges.size(), 2);
        QCOMPARE(ranges.at(0), QStringLiteral("-"));
        if (broken == stall)
            QCOMPARE(ranges.at(1), QStringLiteral("bytes=%1-").arg(FileBytes / 2));
        else
            QVERIFY2(ranges.at(1) == QStringLiteral("-") || ranges.at(1) == QStringLiteral("bytes=%1-").arg(FileBytes / 2),
                     qPrintable(ranges.at(1)));
        // A stream that went silent may be a connection that did: the rest comes over HTTP/1.1,
        // on a connection of its own. A reset stream is only that stream.
        QCOMPARE(overHttp2, QList<bool>({true, broken == reset}));
    }
    if (silenceAfter > 0) {
        // Only the requests in flight on the silent connection were lost, each asked for once
        // more over HTTP/1.1; every later file went over HTTP/1.1 at once.
        QHash<QString, QList<int>> streams;
        for (const H2TestServer::Request &request : requests)
            streams[request.path] << request.stream;
        QCOMPARE(streams.size(), 1 + files);
        int askedTwice = 0;
        for (const QList<int> &asked : qAsConst(streams)) {
            QVERIFY(asked.size() <= 2);
            if (asked.size() == 2) {
                ++askedTwice;
                QVERIFY(asked[0] != 0);
                QCOMPARE(asked[1], 0);
            }
        }
        QVERIFY2(askedTwice >= 1 && askedTwice <= ConnectionUse::Http2InFlight, qPrintable(QString::number(askedTwice)));
        return;
    }
    if (goAwayAfter > 0) {
        // Those the server refused went out again on a new connection.
        QVERIFY(requests.last().connection > 1);
    } else {
        QCOMPARE(requests.size(), 1 + files + (reset >= 0 ? 1 : 0) + (stall >= 0 ? 1 : 0));
    }
}

// The most this process has held resident so far, in KiB.
static qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

void tst_Http2::hostileHeads_data()
{
    QTest::addColumn<QString>("attack");
    QTest::addColumn<bool>("onManifest");
    QTest::addColumn<bool>("fromMirror"); // the main server is sound, a mirror attacks

    QTest::newRow("HPACK bomb on the manifest") << "bomb" << true << false;
    QTest::newRow("endless 103 blocks on the manifest") << "informational" << true << false;
    QTest::newRow("HPACK bomb on a game file") << "bomb" << false << false;
    QTest::newRow("endless 103 blocks on a game file") << "informational" << false << false;
    QTest::newRow("HPACK bomb from a mirror") << "bomb" << false << true;
    QTest::newRow("endless 103 blocks from a mirror") << "informational" << false << true;
}

// A server whose heads would unfold without end (a few bytes on the wire standing for
// megabytes of headers, or 1xx blocks for ever) costs a bounded amount of memory: the request
// fails, the update ends or goes on with the other files; a mirror's file comes from the main
// server instead.
void tst_Http2::hostileHeads()
{
    QFETCH(QString, attack);
    QFETCH(bool, onManifest);
    QFETCH(bool, fromMirror);
    constexpr int Files = 20;
    const QString hostile = onManifest ? QStringLiteral("version.xml") : Served.name(7);

    QTemporaryDir www;
    QVERIFY(Served.writeServed(www.path(), Files));
    H2TestServer::Options serverOptions;
    serverOptions.root = www.path();
    if (attack == QLatin1String("bomb"))
        serverOptions.bomb = hostile;
    else
        serverOptions.informational = hostile;
    H2TestServer attacker(serverOptions);
    QString error;
    QVERIFY2(attacker.start(&error), qPrintable(error));
    H2TestServer::Options soundOptions;
    soundOptions.root = www.path();
    H2TestServer sound(soundOptions);
    if (fromMirror)
        QVERIFY2(sound.start(&error), qPrintable(error));
    H2TestServer &server = fromMirror ? sound : attacker;

    DownloaderOptions options = loopbackOptions(server.port(), QStringLiteral("https"));
    options.server.caPem = server.caPem();
    options.mirrors.clear();
    if (fromMirror) {
        // Both certified by CAs the launcher was built to trust, so that the mirror's heads are
        // what fails, not its certificate.
        options.server.caPem += attacker.caPem();
        options.mirrorsPinned = true;
        options.mirrors = {QUrl(QStringLiteral("https://127.0.0.1:%1").arg(attacker.port()))};
    }
    TransferTiming timing;
    timing.stallMs = 1500;
    const qint64 before = peakResidentKiB();
    DownloaderDriver driver(options, timing);
    if (onManifest) {
        QVERIFY(!driver.fetchManifest(30000));
        QCOMPARE(driver.manifestFailures, 1);
    } else {
        QVERIFY(driver.fetchManifest(10000));
        for (int i = 0; i < Files; ++i)
            driver.fetch(Served.name(i), FileBytes,
                         Served.md5(i));
        QVERIFY(driver.waitForAll(60000));
        for (int i = 0; i < Files; ++i)
            QCOMPARE(driver.ended.value(Served.name(i)), fromMirror || Served.name(i) != hostile);
        if (fromMirror)
            QVERIFY(attacker.requestsFor(QStringLiteral("/zeph2/") + hostile) > 0);
    }
    const qint64 grown = peakResidentKiB() - before;
    QVERIFY2(grown < 64 * 1024, qPrintable(QStringLiteral("%1 KiB more held at the peak").arg(grown)));
}

QTEST_MAIN(tst_Http2)
#include "tst_http2.moc"
