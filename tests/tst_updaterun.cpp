// The rules of an update pass, driven against the update run itself with no window: a real
// worker on its own thread fetches from a loopback server, and the clock between passes is
// the test's, so the back-off is checked without being waited out.
#include "core/blocks/blockfilejob.h"
#include "core/blocks/blockmap.h"
#include "core/net/downloader.h"
#include "core/update/progresstext.h"
#include "core/update/fileoperations.h"
#include "core/update/passdelay.h"
#include "core/update/updaterun.h"
#include "support/httptestserver.h"
#include "support/publishedfolder.h"
#include "support/testutil.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

namespace {
const QString Success = QStringLiteral("Cập nhật thành công! Bạn có thể vào game bây giờ!");
const QString NoServer = QStringLiteral("Không thể kết nối máy chủ cập nhật");
const QString Refused = QStringLiteral("Không xác minh được bản cập nhật");
const QString Checking = QStringLiteral("Kiểm tra tập tin hiện tại");
const int Patience = 20000;
const QString BigFile = QStringLiteral("Data/big.pak");
const QByteArray BigPath = "/zeph2/Data/big.pak";
const QByteArray MapPath = "/zeph2/Data/big.pak.pellwick-blockmap";
constexpr int Block = 4096;
constexpr int Span = 4 * Block;

// The map of content in blocks of 4 KiB, verified in spans of 16 KiB.
QByteArray blockMapOf(const QByteArray &content)
{
    QTemporaryDir dir;
    BlockMap map;
    QString error;
    BlockMapOptions options;
    options.blockSize = Block;
    options.spanBytes = Span;
    if (!TestUtil::writeFile(dir.filePath("f"), content) || !makeBlockMap(dir.filePath("f"), &map, &error, options))
        return QByteArray();
    return map.encode();
}

// content with one byte changed in each of the given blocks.
QByteArray withChangedBlocks(QByteArray content, const QList<int> &blocks)
{
    for (int b : blocks)
        content[b * Block + 17] = char(content.at(b * Block + 17) ^ 0x5a);
    return content;
}

// The pass clock of the test: every wait asked for is written down and over at once, after
// onWait has had its say.
class InstantPassDelay : public PassDelay
{
public:
    QList<int> asked;
    std::function<void(int totalMs)> onWait;

    void start(int ms) override
    {
        asked << ms;
        int total = 0;
        for (int m : asked)
            total += m;
        if (onWait)
            onWait(total);
        QTimer::singleShot(0, this, [this] { emit elapsed(); });
    }
    void stop() override {}
};

// A run and its worker on a thread of its own, as the launcher has them.
struct RunUnderTest
{
    QThread thread;
    Downloader *worker;
    UpdateRun run;
    InstantPassDelay *delay = new InstantPassDelay;
    QSignalSpy status{&run, &UpdateRun::status};
    QSignalSpy play{&run, &UpdateRun::playAllowed};

    explicit RunUnderTest(quint16 port, const QByteArray &releaseKey = QByteArray())
        : worker(new Downloader(options(port, releaseKey)))
        , run(releaseKey)
    {
        run.setPassDelay(delay);
        run.attach(worker);
        worker->setFileJobMaker(std::make_shared<BlockFileJobMaker>());
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, worker, &Downloader::Connect);
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    }
    ~RunUnderTest()
    {
        thread.quit();
        thread.wait();
    }
    void start() { thread.start(); }

    static DownloaderOptions options(quint16 port, const QByteArray &releaseKey)
    {
        DownloaderOptions options;
        options.server.scheme = QStringLiteral("http");
        options.server.host = QStringLiteral("127.0.0.1");
        options.server.port = port;
        options.releaseKey = releaseKey;
        return options;
    }

    QStringList said() const
    {
        QStringList texts;
        for (const QList<QVariant> &s : status)
            texts << s.first().toString();
        return texts;
    }
    QString last() const { return status.isEmpty() ? QString() : status.last().first().toString(); }
};
}

class TestUpdateRun : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir game;
    std::unique_ptr<TestUtil::ScopedCurrentDir> inGame;
    PublishedFolder published;
    std::unique_ptr<HttpTestServer> server;

    int requestsFor(const QByteArray &path) const { return int(server->requestedPaths().count(path)); }
    // Requests for path with a Range header (ranged) or without.
    QList<QByteArray> rangesAsked(const QByteArray &path) const
    {
        QList<QByteArray> ranges;
        for (const HttpTestServer::Request &r : server->requests())
            if (r.path == path && !r.header("range").isEmpty())
                ranges << r.header("range");
        return ranges;
    }
    int wholeRequestsFor(const QByteArray &path) const { return requestsFor(path) - rangesAsked(path).size(); }
    static bool noPartFilesOf(const QString &path)
    {
        return !QFile::exists(path + QStringLiteral(".pellwick-part"))
            && !QFile::exists(path + QStringLiteral(".pellwick-blocks"))
            && !QFile::exists(path + QStringLiteral(".blocks.pellwick-part"));
    }

private slots:
    void init()
    {
        QVERIFY(game.isValid());
        QDir(game.path()).removeRecursively();
        QDir().mkpath(game.path());
        inGame = std::make_unique<TestUtil::ScopedCurrentDir>(game.path());
        published = PublishedFolder();
        server = std::make_unique<HttpTestServer>([this](const HttpTestServer::Request &r) { return published.serve(r); });
        QVERIFY(server->isListening());
    }

    void cleanup()
    {
        server.reset();
        inGame.reset();
    }

    // A changed file with a block map and an old copy costs the blocks that changed, fetched
    // with single-range requests, and ends byte for byte the listed file; when blocks are not
    // the way (no old copy, a map that is not the one named, a server that ignores Range, most
    // of the file changed) it is fetched whole as a file without a map is.
    void blockUpdate_data()
    {
        QTest::addColumn<QList<int>>("changed");   // blocks of the old copy that differ; empty: no old copy
        QTest::addColumn<bool>("mapTrue");
        QTest::addColumn<bool>("ranges");          // the server answers Range with a 206
        QTest::addColumn<int>("mapRequests");
        QTest::addColumn<QList<QByteArray>>("rangeRequests");
        QTest::addColumn<int>("wholeRequests");
        QTest::addColumn<qint64>("fileBytesServed"); // -1: not counted (an answer cut off at its head)
        const qint64 size = 40 * Block + 100;
        QTest::newRow("changed blocks only") << QList<int>{3, 30} << true << true << 1
                                             << QList<QByteArray>{"bytes=12288-16383", "bytes=122880-126975"} << 0
                                             << qint64(2 * Block);
        QTest::newRow("no old copy") << QList<int>() << true << true << 0 << QList<QByteArray>() << 1 << size;
        QTest::newRow("map not the one named") << QList<int>{3} << false << true << 1 << QList<QByteArray>() << 1
                                               << size;
        QTest::newRow("server ignores Range") << QList<int>{3} << true << false << 1
                                              << QList<QByteArray>{"bytes=12288-16383"} << 1 << qint64(-1);
        QList<int> most;
        for (int b = 0; b < 30; ++b)
            most << b;
        QTest::newRow("most of it changed") << most << true << true << 1 << QList<QByteArray>() << 1 << size;
    }

    void blockUpdate()
    {
        QFETCH(QList<int>, changed);
        QFETCH(bool, mapTrue);
        QFETCH(bool, ranges);
        QFETCH(int, mapRequests);
        QFETCH(QList<QByteArray>, rangeRequests);
        QFETCH(int, wholeRequests);
        QFETCH(qint64, fileBytesServed);
        const QByteArray newFile = TestUtil::randomBytes(40 * Block + 100, 7);
        const QByteArray oldFile = withChangedBlocks(newFile, changed);
        if (!changed.isEmpty())
            QVERIFY(TestUtil::writeFile(BigFile, oldFile));
        published.files = {{BigFile, newFile}};
        const QByteArray map = blockMapOf(newFile);
        QVERIFY(!map.isEmpty());
        published.blockMaps = {{BigFile, map}};
        published.ranges = ranges;
        qint64 served = 0;
        server->setHandler([this, mapTrue, &served](const HttpTestServer::Request &r) {
            if (r.path == MapPath && !mapTrue) {
                QByteArray other = published.blockMaps.value(BigFile);
                other[other.size() - 1] = char(other.at(other.size() - 1) ^ 1);
                return HttpTestServer::Response::ok(other);
            }
            HttpTestServer::Response answer = published.serve(r);
            if (r.path == BigPath)
                served += answer.body.size();
            return answer;
        });
        RunUnderTest t(server->port());
        QList<int> totalRanges;
        QList<int> fileValues;
        QObject::connect(&t.run, &UpdateRun::totalBarRange, &t.run, [&](int maximum) { totalRanges << maximum; });
        QObject::connect(&t.run, &UpdateRun::fileBarValue, &t.run, [&](int value) { fileValues << value; });
        t.start();
        QTRY_COMPARE_WITH_TIMEOUT(t.last(), Success, Patience);
        QCOMPARE(TestUtil::readFile(BigFile), newFile);
        QVERIFY(noPartFilesOf(BigFile));
        QCOMPARE(requestsFor(MapPath), mapRequests);
        QCOMPARE(rangesAsked(BigPath), rangeRequests);
        QCOMPARE(wholeRequestsFor(BigPath), wholeRequests);
        if (fileBytesServed >= 0)
            QCOMPARE(served, fileBytesServed);
        if (wholeRequests == 0) {
            // The bars and the status line count what travelled: the map and the changed blocks,
            // not the file's size; and the old copy's read was drawn on the file bar.
            const qint64 planned = map.size() + fileBytesServed;
            QVERIFY2(totalRanges.contains(int(planned / 1024)), qPrintable(QString::number(totalRanges.last())));
            QVERIFY(fileValues.contains(oldFile.size()));
            const QStringList said = t.said();
            const QString shown = QStringLiteral("/") + TwoDecimals(float(planned) / 1048576.0f) + QStringLiteral(" MB)");
            QVERIFY2(std::any_of(said.cbegin(), said.cend(), [&](const QString &text) {
                return text.startsWith(QStringLiteral("Đang tải : big.pak (")) && text.contains(shown);
            }), qPrintable(said.join(QLatin1Char('\n'))));
        }
    }

    // A block update cut off in the middle of a range keeps the spans it verified: the file
    // is not whole after that pass, and the next pass fetches only what is still missing.
    void blockUpdateCutAndResumed()
    {
        const QByteArray newFile = TestUtil::randomBytes(40 * Block + 100, 8);
        // Blocks 8 to 15 (two spans) differ: one request of 32 KiB.
        QVERIFY(TestUtil::writeFile(BigFile, withChangedBlocks(newFile, {8, 9, 10, 11, 12, 13, 14, 15})));
        published.files = {{BigFile, newFile}};
        published.blockMaps = {{BigFile, blockMapOf(newFile)}};
        published.ranges = true;
        qint64 served = 0;
        bool cut = false;
        server->setHandler([this, &served, &cut](const HttpTestServer::Request &r) {
            HttpTestServer::Response answer = published.serve(r);
            if (r.path == BigPath && !cut) {
                // The first span and half a block of the second arrive, then the connection closes.
                cut = true;
                answer.contentLength = answer.body.size();
                answer.body = answer.body.left(Span + Block / 2);
                answer.delivery = HttpTestServer::Delivery::Close;
            }
            if (r.path == BigPath)
                served += answer.body.size();
            return answer;
        });
        RunUnderTest t(server->port());
        QSignalSpy ended(t.worker, &Downloader::FileEnded);
        t.start();
        QTRY_COMPARE_WITH_TIMEOUT(t.last(), Success, Patience);
        QCOMPARE(TestUtil::readFile(BigFile), newFile);
        QVERIFY(noPartFilesOf(BigFile));
        QCOMPARE(ended.count(), 2);
        QCOMPARE(ended.at(0).at(2).toBool(), false);
        QCOMPARE(ended.at(1).at(2).toBool(), true);
        QCOMPARE(rangesAsked(BigPath), (QList<QByteArray>{"bytes=32768-65535", "bytes=49152-65535"}));
        QCOMPARE(wholeRequestsFor(BigPath), 0);
        QCOMPARE(served, qint64(Span + Block / 2 + Span));
        QCOMPARE(requestsFor(MapPath), 2);
    }

    // A release may list "X.blocks" beside "X" with its map: each job keeps to a part file of
    // its own, and both files end byte for byte the listed ones.
    void blockUpdateBesideAFileNamedLikeItsPart()
    {
        const QString beside = BigFile + QStringLiteral(".blocks");
        const QByteArray newFile = TestUtil::randomBytes(40 * Block + 100, 12);
        const QByteArray besideFile = TestUtil::randomBytes(128 * 1024, 13);
        QVERIFY(TestUtil::writeFile(BigFile, withChangedBlocks(newFile, {3, 30})));
        published.files = {{BigFile, newFile}, {beside, besideFile}};
        published.blockMaps = {{BigFile, blockMapOf(newFile)}};
        published.ranges = true;
        // Both in flight at once: the ranges of the block update wait until the other file's
        // answer is under way.
        server->setHandler([this](const HttpTestServer::Request &r) {
            HttpTestServer::Response answer = published.serve(r);
            if (r.path == BigPath || r.path == "/zeph2/Data/big.pak.blocks") {
                answer.delivery = HttpTestServer::Delivery::Late;
                answer.delayMs = 200;
            }
            return answer;
        });
        RunUnderTest t(server->port());
        t.start();
        QTRY_COMPARE_WITH_TIMEOUT(t.last(), Success, Patience);
        QCOMPARE(TestUtil::readFile(BigFile), newFile);
        QCOMPARE(TestUtil::readFile(beside), besideFile);
        QVERIFY(noPartFilesOf(BigFile));
        QVERIFY(noPartFilesOf(beside));
        QCOMPARE(rangesAsked(BigPath), (QList<QByteArray>{"bytes=12288-16383", "bytes=122880-126975"}));
        QCOMPARE(requestsFor("/zeph2/Data/big.pak.blocks"), 1);
    }

    // A password challenge during a block update takes the password road; after the login the
    // map and the ranges are asked for with the player's credentials, as whole files are.
    void blockUpdatePasswordRoad()
    {
        const QByteArray right = "Basic " + QByteArray("anonymous:pw").toBase64();
        const QByteArray newFile = TestUtil::randomBytes(40 * Block + 100, 9);
        QVERIFY(TestUtil::writeFile(BigFile, withChangedBlocks(newFile, {20})));
        published.files = {{BigFile, newFile}};
        published.blockMaps = {{BigFile, blockMapOf(newFile)}};
        published.ranges = true;
        server->setHandler([this, right](const HttpTestServer::Request &r) {
            if (!r.path.endsWith("/version.xml") && r.header("authorization") != right)
                return HttpTestServer::Response::authenticationRequired("zeph2");
            return published.serve(r);
        });
        RunUnderTest t(server->port());
        QSignalSpy demanded(&t.run, &UpdateRun::passwordDemanded);
        t.start();
        QVERIFY(demanded.wait(Patience));
        QCOMPARE(TestUtil::readFile(BigFile), withChangedBlocks(newFile, {20}));
        const int before = server->requests().size();
        QMetaObject::invokeMethod(t.worker, "Login", Qt::QueuedConnection, Q_ARG(QString, QStringLiteral("pw")));
        t.run.loggedIn();
        QTRY_COMPARE_WITH_TIMEOUT(t.last(), Success, Patience);
        QCOMPARE(demanded.count(), 1);
        QCOMPARE(TestUtil::readFile(BigFile), newFile);
        QVERIFY(noPartFilesOf(BigFile));
        // After the login: the map and one range, each answered once the credentials were given.
        QList<QByteArray> answered;
        const QList<HttpTestServer::Request> all = server->requests();
        for (int i = before; i < all.size(); ++i)
            if (all.at(i).path != "/zeph2/version.xml" && all.at(i).header("authorization") == right)
                answered << all.at(i).path + ' ' + all.at(i).header("range");
        QCOMPARE(answered, (QList<QByteArray>{MapPath + ' ', BigPath + " bytes=81920-86015"}));
    }

    // A file that arrives whole but never matches is fetched in three passes, with no wait
    // between them, and then reported; the game stays locked.
    void fileThatNeverMatchesStopsAfterThreePasses()
    {
        published.files = {{QStringLiteral("Data/bad.pak"), "what the server sends"}};
        published.digestOverride = {{QStringLiteral("Data/bad.pak"), md5Hex("what the manifest promises")}};
        RunUnderTest t(server->port());
        t.start();
        QTRY_COMPARE_WITH_TIMEOUT(t.last(), QStringLiteral("Không tải được tập tin: Data/bad.pak"), Patience);
        QCOMPARE(requestsFor("/zeph2/Data/bad.pak"), 3);
        QCOMPARE(t.said().count(Checking), 4);
        QCOMPARE(t.delay->asked, QList<int>());
        QCOMPARE(t.play.count(), 0);
    }

    // Passes that fetch nothing are spaced out 2, 4, 8 and 16 s apart; after that the update
    // gives up on the first file.
    void serverAwayForGoodBacksOffAndGivesUp()
    {
        published.files = {{QStringLiteral("a.pak"), "a"}};
        server->setHandler([this](const HttpTestServer::Request &r) {
            if (r.path.endsWith("/version.xml"))
                return published.serve(r);
            return HttpTestServer::Response::error(503, "Service Unavailable");
        });
        RunUnderTest t(server->port());
        t.start();
        QTRY_COMPARE_WITH_TIMEOUT(t.last(), QStringLiteral("Không tải được tập tin: a.pak"), Patience);
        QCOMPARE(t.delay->asked, (QList<int>{2000, 4000, 8000, 16000}));
        QCOMPARE(t.said().count(Checking), 6);
        QCOMPARE(t.play.count(), 0);
    }

    // The server goes away in the middle of the update and is back ten seconds of the pass
    // clock later: the passes wait for it and the update ends as if nothing had happened.
    void serverAwayForTenSecondsAndBack()
    {
        published.files = {{QStringLiteral("a.pak"), "a"}, {QStringLiteral("Data/b.pak"), "b"}};
        QVERIFY(TestUtil::writeFile(QStringLiteral("a.pak"), "old a"));
        bool gone = false;
        server->setHandler([this, &gone](const HttpTestServer::Request &r) {
            if (!gone && !r.path.endsWith("/version.xml")) {
                gone = true; // in the middle of the update
                QTimer::singleShot(0, server.get(), [this] { server->goAway(); });
                return HttpTestServer::Response::stall();
            }
            return published.serve(r);
        });
        RunUnderTest t(server->port());
        t.worker->setTiming({300, 60000, 256, 3});
        bool back = false;
        t.delay->onWait = [&](int totalMs) {
            if (totalMs >= 10000 && !back)
                back = server->comeBack();
        };
        t.start();
        QTRY_COMPARE_WITH_TIMEOUT(t.last(), Success, Patience);
        QVERIFY(back);
        QCOMPARE(t.delay->asked, (QList<int>{2000, 4000, 8000}));
        QCOMPARE(TestUtil::readFile(QStringLiteral("a.pak")), QByteArray("a"));
        QCOMPARE(TestUtil::readFile(QStringLiteral("Data/b.pak")), QByteArray("b"));
        QCOMPARE(t.play.count(), 1);
        QCOMPARE(t.play.first().first().toBool(), true);
    }

    // The password demand in the middle of a pass drops what is in flight; after the login
    // the update starts again from the manifest and ends.
    void passwordDemandMidPass()
    {
        const QByteArray right = "Basic " + QByteArray("anonymous:pw").toBase64();
        published.files = {{QStringLiteral("a.pak"), "a"}, {QStringLiteral("b.pak"), "b"}};
        server->setHandler([this, right](const HttpTestServer::Request &r) {
            if (!r.path.endsWith("/version.xml") && r.header("authorization") != right)
                return HttpTestServer::Response::authenticationRequired("zeph2");
            return published.serve(r);
        });
        RunUnderTest t(server->port());
        QSignalSpy demanded(&t.run, &UpdateRun::passwordDemanded);
        t.start();
        QVERIFY(demanded.wait(Patience));
        QVERIFY(!t.said().contains(Success));
        QMetaObject::invokeMethod(t.worker, "Login", Qt::QueuedConnection, Q_ARG(QString, QStringLiteral("pw")));
        t.run.loggedIn();
        QTRY_COMPARE_WITH_TIMEOUT(t.last(), Success, Patience);
        QCOMPARE(demanded.count(), 1);
        QCOMPARE(requestsFor("/zeph2/version.xml"), 2);
        QCOMPARE(TestUtil::readFile(QStringLiteral("a.pak")), QByteArray("a"));
        QCOMPARE(TestUtil::readFile(QStringLiteral("b.pak")), QByteArray("b"));
    }

    // Turning the prompt down leaves the folder as it is, playable.
    void passwordTurnedDown()
    {
        published.files = {{QStringLiteral("a.pak"), "a"}};
        server->setHandler([](const HttpTestServer::Request &) {
            return HttpTestServer::Response::authenticationRequired("zeph2");
        });
        RunUnderTest t(server->port());
        QSignalSpy demanded(&t.run, &UpdateRun::passwordDemanded);
        t.start();
        QVERIFY(demanded.wait(Patience));
        t.run.manifestFailed();
        QCOMPARE(t.last(), NoServer);
        QCOMPARE(t.play.count(), 1);
        QCOMPARE(t.play.first().first().toBool(), false);
    }

    // The roads on which the update ends without fetching anything: the player is told and
    // may play with the folder as it is, or (a file cannot be put in place) may not.
    void failureRoads_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<int>("manifestStatus");
        QTest::addColumn<QByteArray>("releaseKey");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("playable");
        QTest::newRow("manifest refused by the server") << QByteArray() << 500 << QByteArray() << NoServer << true;
        QTest::newRow("manifest not well-formed") << QByteArray("<FolderProperties>") << 200 << QByteArray()
                                                  << NoServer << true;
        // A key is set, the server publishes no signature: refused before any pass reads it.
        QTest::newRow("release without a signature")
            << QByteArray() << 200 << QByteArray("RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3")
            << Refused << true;
        QTest::newRow("a folder where a file goes") << QByteArray() << 200 << QByteArray()
                                                    << QStringLiteral("Không tải được tập tin: Data/a.pak") << false;
    }

    void failureRoads()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(int, manifestStatus);
        QFETCH(QByteArray, releaseKey);
        QFETCH(QString, expected);
        QFETCH(bool, playable);
        published.files = {{QStringLiteral("Data/a.pak"), "pak"}};
        published.manifestOverride = manifest;
        if (!playable)
            QVERIFY(TestUtil::writeFile(QStringLiteral("Data/a.pak/keep.txt"), "player's"));
        server->setHandler([this, manifestStatus](const HttpTestServer::Request &r) {
            if (r.path.endsWith("/version.xml") && manifestStatus != 200)
                return HttpTestServer::Response::error(manifestStatus, "Internal Server Error");
            return published.serve(r);
        });
        RunUnderTest t(server->port(), releaseKey);
        t.start();
        QTRY_COMPARE_WITH_TIMEOUT(t.last(), expected, Patience);
        QCOMPARE(requestsFor("/zeph2/Data/a.pak"), 0);
        QCOMPARE(t.play.count(), playable ? 1 : 0);
        if (playable)
            QCOMPARE(t.play.first().first().toBool(), false); // playable, not complete
        QVERIFY(!t.said().contains(Success));
        QVERIFY(!QFile::exists(QStringLiteral("version.xml.pellwick-unverified")));
        if (!releaseKey.isEmpty())
            QVERIFY(!QFile::exists(QStringLiteral("version.xml")));
    }

    // A newly published launcher image is swapped in as soon as it arrives and its successor
    // is started; one that cannot be started is swapped back and the update ends.
    void swapDecision_data()
    {
        QTest::addColumn<bool>("successorStarts");
        QTest::newRow("successor starts") << true;
        QTest::newRow("successor cannot start") << false;
    }

    void swapDecision()
    {
        QFETCH(bool, successorStarts);
        const QByteArray running = "running launcher image";
        const QByteArray fresh = "published launcher image";
        QVERIFY(TestUtil::writeFile(QStringLiteral("Pellwick.exe"), running));
        published.files = {{QStringLiteral("Pellwick_new.exe"), fresh}};
        RunUnderTest t(server->port());
        FileOperations files;
        int starts = 0;
        t.run.setSelfUpdateSeams(&files, [&](const QString &, const QStringList &) {
            ++starts;
            return successorStarts;
        });
        QSignalSpy swapped(&t.run, &UpdateRun::swapped);
        t.start();
        if (successorStarts) {
            QTRY_COMPARE_WITH_TIMEOUT(swapped.count(), 1, Patience);
            QVERIFY(t.run.isRestarting());
            QCOMPARE(TestUtil::readFile(QStringLiteral("Pellwick.exe")), fresh);
            QCOMPARE(TestUtil::readFile(QStringLiteral("Pellwick_old.exe")), running);
            QVERIFY(!t.said().contains(Success));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(t.last(), Success, Patience);
            QCOMPARE(swapped.count(), 0);
            QCOMPARE(TestUtil::readFile(QStringLiteral("Pellwick.exe")), running);
        }
        QCOMPARE(starts, 1);
    }

    // The launcher's own names are never fetched, at any depth: its records stay files.
    void launcherOwnNamesAreNeverFetched()
    {
        published.files = {{QStringLiteral("a.bin"), "a"},
                           {QStringLiteral("a.bin.pellwick-part"), "part"},
                           {QStringLiteral(".pellwick-digests/x.bin"), "x"},
                           {QStringLiteral(".pellwick-release/x"), "r"},
                           {QStringLiteral("Data/.pellwick-k.lock"), "l"}};
        RunUnderTest t(server->port());
        t.start();
        QTRY_COMPARE_WITH_TIMEOUT(t.last(), Success, Patience);
        QCOMPARE(server->requestedPaths(), (QList<QByteArray>{"/zeph2/version.xml", "/zeph2/a.bin"}));
        QCOMPARE(TestUtil::readFile(QStringLiteral("a.bin")), QByteArray("a"));
        QVERIFY(!QFileInfo(QStringLiteral(".pellwick-digests")).isDir());
        QVERIFY(!QFileInfo::exists(QStringLiteral(".pellwick-release")));
        QVERIFY(!QFileInfo::exists(QStringLiteral("a.bin.pellwick-part")));
        QVERIFY(!QFileInfo::exists(QStringLiteral("Data")));
    }

    // Names that would leave the game folder are never fetched, and nothing outside is written.
    void hostileNamesAreNeverFetchedNorWritten()
    {
        QTemporaryDir outside;
        const QString victim = outside.filePath(QStringLiteral("victim.txt"));
        QVERIFY(TestUtil::writeFile(victim, "keep me"));
        const QString evilMd5 = md5Hex("evil");
        published.manifestOverride = QStringLiteral(
            "<FolderProperties FolderName=\".\">"
            "<FileProperties FileName=\"../escape.txt\" md5=\"%1\" Size=\"4\"/>"
            "<FileProperties FileName=\"%2\" md5=\"%1\" Size=\"4\"/>"
            "<FolderProperties><FileProperties FileName=\"%3\" md5=\"%1\" Size=\"4\"/></FolderProperties>"
            "<FolderProperties FolderName=\"..\"><FileProperties FileName=\"up.txt\" md5=\"%1\" Size=\"4\"/></FolderProperties>"
            "<FileProperties FileName=\"fine.txt\" md5=\"%1\" Size=\"4\"/>"
            "</FolderProperties>").arg(evilMd5, victim, victim.mid(1)).toUtf8();
        published.files = {{QStringLiteral("fine.txt"), "evil"}};
        RunUnderTest t(server->port());
        t.start();
        QTRY_COMPARE_WITH_TIMEOUT(t.last(), Success, Patience);
        QCOMPARE(TestUtil::readFile(victim), QByteArray("keep me"));
        QCOMPARE(TestUtil::readFile(QStringLiteral("fine.txt")), QByteArray("evil"));
        QCOMPARE(server->requestedPaths(), (QList<QByteArray>{"/zeph2/version.xml", "/zeph2/fine.txt"}));
        QVERIFY(!QFile::exists(QDir(game.path()).absoluteFilePath(QStringLiteral("../escape.txt"))));
    }

    // A game file named like the manifest, deeper down, is a game file: its end does not start
    // a pass of its own in the middle of the one fetching it.
    void versionXmlInASubFolderDoesNotCutThePassShort()
    {
        published.files = {{QStringLiteral("sub/version.xml"), "what the server sends"},
                           {QStringLiteral("a.pak"), "a"},
                           {QStringLiteral("z.pak"), "z"}};
        published.digestOverride = {{QStringLiteral("sub/version.xml"), md5Hex("what the manifest promises")}};
        RunUnderTest t(server->port());
        t.start();
        QTRY_COMPARE_WITH_TIMEOUT(t.last(), QStringLiteral("Không tải được tập tin: sub/version.xml"), Patience);
        QCOMPARE(requestsFor("/zeph2/sub/version.xml"), 3);
        QCOMPARE(requestsFor("/zeph2/a.pak"), 1);
        QCOMPARE(requestsFor("/zeph2/z.pak"), 1);
        QCOMPARE(TestUtil::readFile(QStringLiteral("z.pak")), QByteArray("z"));
    }

    // Files are fetched several at a time, each once.
    void manyFilesSeveralAtATime()
    {
        for (int i = 0; i < 40; ++i)
            published.files.insert(QStringLiteral("Data/f%1.bin").arg(i, 2, 10, QLatin1Char('0')),
                                   QByteArray(3000 + i, char('a' + i % 26)));
        RunUnderTest t(server->port());
        t.start();
        QTRY_COMPARE_WITH_TIMEOUT(t.last(), Success, Patience);
        for (auto it = published.files.cbegin(); it != published.files.cend(); ++it) {
            QCOMPARE(TestUtil::readFile(it.key()), it.value());
            QCOMPARE(requestsFor("/zeph2/" + it.key().toLatin1()), 1);
        }
        // Several connections carried them.
        QSet<int> connections;
        for (const HttpTestServer::Request &r : server->requests())
            connections << r.connection;
        QVERIFY(connections.size() > 1);
    }

    // Two files of one name in different folders in flight at once: the lower bar follows the
    // file whose bytes are reported, never with the other one's size, and moves on to the
    // other when the first ends.
    void sameNameInTwoFoldersInFlightAtOnce()
    {
        const QByteArray big(3 * 1024 * 1024, 'b');
        const QByteArray small(1000, 's');
        published.files = {{QStringLiteral("a/x.bin"), big}, {QStringLiteral("b/x.bin"), small}};
        bool released = false;
        server->setHandler([this, &released, small](const HttpTestServer::Request &r) {
            // The second one is held back, part of it sent, until the first has been drawn.
            if (r.path.endsWith("/b/x.bin") && !released)
                return HttpTestServer::Response::partial(small.left(10), small.size(), HttpTestServer::Delivery::Hold);
            return published.serve(r);
        });
        RunUnderTest t(server->port());
        t.worker->setTiming({500, 60000, 256, 10});
        // Every value drawn, with the range it was drawn in.
        int range = 0;
        QList<QPair<int, int>> drawn;
        QObject::connect(&t.run, &UpdateRun::fileBarRange, &t.run, [&](int maximum) { range = maximum; });
        QObject::connect(&t.run, &UpdateRun::fileBarValue, &t.run, [&](int value) { drawn << qMakePair(range, value); });
        const auto seen = [&](int maximum) {
            return std::any_of(drawn.cbegin(), drawn.cend(),
                               [&](const QPair<int, int> &d) { return d.first == maximum && d.second > 0; });
        };
        t.start();
        QTRY_VERIFY_WITH_TIMEOUT(seen(big.size()), Patience);
        // The first one ends while the other is still held: the bar moves on to the other.
        QTRY_COMPARE_WITH_TIMEOUT(TestUtil::readFile(QStringLiteral("a/x.bin")), big, Patience);
        QVERIFY(!QFile::exists(QStringLiteral("b/x.bin")));
        released = true;
        QTRY_COMPARE_WITH_TIMEOUT(t.last(), Success, Patience);
        // The held one's bytes were then the ones reported, and drawn against its own size.
        QVERIFY(seen(small.size()));
        const QStringList said = t.said();
        QVERIFY2(std::any_of(said.cbegin(), said.cend(), [](const QString &text) {
            return text.startsWith(QStringLiteral("Đang tải : x.bin (3.00/3.00 MB)"));
        }), qPrintable(said.join(QLatin1Char('\n'))));
        // (Range 0 is the manifest's own bytes and the busy bar between files.)
        for (const QPair<int, int> &d : drawn)
            QVERIFY2(d.first == 0 || d.second <= d.first, qPrintable(QStringLiteral("%1 of %2").arg(d.second).arg(d.first)));
        QCOMPARE(TestUtil::readFile(QStringLiteral("a/x.bin")), big);
        QCOMPARE(TestUtil::readFile(QStringLiteral("b/x.bin")), small);
    }
};

QTEST_MAIN(TestUpdateRun)
#include "tst_updaterun.moc"
