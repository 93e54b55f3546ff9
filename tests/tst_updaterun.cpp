// The rules of an update pass, driven against the update run itself with no window: a real
// worker on its own thread fetches from a loopback server, and the clock between passes is
// the test's, so the back-off is checked without being waited out.
#include "core/blocks/blockfilejob.h"
#include "core/blocks/blockmap.h"
#include "core/net/downloader.h"
#include "core/platform/filesync.h"
#include "core/update/progresstext.h"
#include "core/update/fileoperations.h"
#include "core/update/passdelay.h"
#include "core/update/updaterun.h"
#include "support/downloaderdriver.h"
#include "support/httptestserver.h"
#include "support/publishedfolder.h"
#include "support/publishedserver.h"
#include "support/queuedspy.h"
#include "support/scratchfilesystem.h"
#include "support/testutil.h"
#include "support/updaterunthread.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>
#include <QtEndian>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <sys/stat.h>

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

// A run and its worker on a thread of its own, as the launcher has them, with the test's pass
// clock and what the run said.
struct RunUnderTest : UpdateRunThread
{
    InstantPassDelay *delay = new InstantPassDelay;
    QSignalSpy status{&run, &UpdateRun::status};
    QSignalSpy play{&run, &UpdateRun::playAllowed};

    explicit RunUnderTest(quint16 port, const QByteArray &releaseKey = QByteArray(), const QList<QUrl> &mirrors = {})
        : UpdateRunThread(options(port, releaseKey, mirrors))
    {
        run.setPassDelay(delay);
        worker->setFileJobMaker(std::make_shared<BlockFileJobMaker>());
    }

    static DownloaderOptions options(quint16 port, const QByteArray &releaseKey, const QList<QUrl> &mirrors = {})
    {
        DownloaderOptions options = loopbackOptions(port);
        options.mirrors = mirrors;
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

class TestUpdateRun : public QObject, private PublishedServerFixture
{
    Q_OBJECT

private:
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
        QVERIFY(setUpPublished());
    }

    void cleanup()
    {
        tearDownPublished();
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
        // The changed blocks' bytes; -1: not counted (an answer cut off at its head).
        QTest::addColumn<qint64>("fileBytesServed");
        const qint64 size = 40 * Block + 100;
        QTest::newRow("changed blocks only") << QList<int>{3, 30} << true << true << 1
                                             << QList<QByteArray>{"bytes=12288-16383,122880-126975"} << 0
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
        if (fileBytesServed >= 0 && rangeRequests.size() == 1 && rangeRequests.first().contains(',')) {
            // Several ranges travel as one multipart answer: their bytes and each part's head.
            HttpTestServer::Request several;
            several.headers.insert("range", rangeRequests.first());
            QCOMPARE(served, qint64(rangeAnswer(several, newFile).body.size()));
            QVERIFY(served > fileBytesServed && served < fileBytesServed + 1024);
        } else if (fileBytesServed >= 0) {
            QCOMPARE(served, fileBytesServed);
        }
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

    // A file brought up to date by blocks replaces its target as a fetched one does: only once
    // its bytes are on the disk. The first flush of it is refused: the target stays the old copy
    // and the file is not whole; the next pass puts the same verified part file in place.
    void blockUpdateReplacesOnlyOnceOnTheDisk()
    {
        const QByteArray newFile = TestUtil::randomBytes(40 * Block + 100, 9);
        const QByteArray oldFile = withChangedBlocks(newFile, {3, 30});
        QVERIFY(TestUtil::writeFile(BigFile, oldFile));
        published.files = {{BigFile, newFile}};
        published.blockMaps = {{BigFile, blockMapOf(newFile)}};
        published.ranges = true;
        const QString target = QDir::current().absoluteFilePath(BigFile);
        QMutex seenLock;
        QList<QByteArray> targets; // what the target held as each of its flushes began
        Platform::setFlushObserver([&](const QString &path) {
            if (!path.contains(QLatin1String("big.pak")))
                return true;
            const QByteArray held = TestUtil::readFile(target);
            QMutexLocker lock(&seenLock);
            targets << held;
            return targets.size() > 1;
        });
        const auto removeObserver = qScopeGuard([] { Platform::setFlushObserver({}); });
        RunUnderTest t(server->port());
        QueuedSpy ended(t.worker, &Downloader::FileEnded);
        t.start();
        QTRY_COMPARE_WITH_TIMEOUT(t.last(), Success, Patience);
        t.thread.quit();
        t.thread.wait();
        QCOMPARE(TestUtil::readFile(BigFile), newFile);
        QVERIFY(noPartFilesOf(BigFile));
        QCOMPARE(ended.count(), 2);
        QCOMPARE(ended.at(0).at(2).toBool(), false);
        QCOMPARE(ended.at(1).at(2).toBool(), true);
        QCOMPARE(rangesAsked(BigPath).size(), 1); // the second pass fetches nothing more
        QCOMPARE(wholeRequestsFor(BigPath), 0);
        QMutexLocker lock(&seenLock);
        QCOMPARE(targets.size(), 2);
        for (const QByteArray &held : targets)
            QVERIFY2(held == oldFile, "the target was replaced before its bytes were on the disk");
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
        QueuedSpy ended(t.worker, &Downloader::FileEnded);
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
        QCOMPARE(rangesAsked(BigPath), (QList<QByteArray>{"bytes=12288-16383,122880-126975"}));
        QCOMPARE(requestsFor("/zeph2/Data/big.pak.blocks"), 1);
    }

    // A block update asked of a mirror that cannot give it the way the manifest names it: the
    // mirror is left for the main server, which gives the map and the changed blocks. The
    // player is never asked for a password, and the stale or wrong mirror never serves the
    // whole file instead.
    void blockUpdateOnAFailingMirror_data()
    {
        QTest::addColumn<QString>("mirrorDoes");
        QTest::newRow("wants a password") << "401";
        QTest::newRow("holds another release's map") << "stale";
        QTest::newRow("holds a wrong copy") << "wrong";
        QTest::newRow("refuses connections") << "away";
        QTest::newRow("answers 503 for every range") << "503";
    }

    void blockUpdateOnAFailingMirror()
    {
        QFETCH(QString, mirrorDoes);
        const QByteArray newFile = TestUtil::randomBytes(40 * Block + 100, 14);
        const QByteArray oldFile = withChangedBlocks(newFile, {3, 30});
        QVERIFY(TestUtil::writeFile(BigFile, oldFile));
        // A small file first, held on the main server, so that the block update goes to the mirror.
        published.files = {{QStringLiteral("Data/a.pak"), "a"}, {BigFile, newFile}};
        published.blockMaps = {{BigFile, blockMapOf(newFile)}};
        published.ranges = true;
        server->setHandler([this](const HttpTestServer::Request &r) {
            HttpTestServer::Response answer = published.serve(r);
            if (r.path == "/zeph2/Data/a.pak") {
                answer.delivery = HttpTestServer::Delivery::Late;
                answer.delayMs = 300;
            }
            return answer;
        });
        PublishedFolder onMirror = published;
        if (mirrorDoes == "stale") {
            // One release behind: the old file and its map.
            onMirror.files[BigFile] = oldFile;
            onMirror.blockMaps[BigFile] = blockMapOf(oldFile);
        } else if (mirrorDoes == "wrong") {
            onMirror.files[BigFile] = withChangedBlocks(newFile, {3, 30, 31});
        }
        HttpTestServer mirror([&](const HttpTestServer::Request &r) {
            if (mirrorDoes == "401")
                return HttpTestServer::Response::authenticationRequired("mirror");
            if (mirrorDoes == "503" && !r.header("range").isEmpty())
                return HttpTestServer::Response::error(503, "Service Unavailable");
            return onMirror.serve(r);
        });
        QVERIFY(mirror.isListening());
        const QUrl mirrorUrl = mirror.url();
        if (mirrorDoes == "away")
            mirror.goAway();
        RunUnderTest t(server->port(), QByteArray(), {mirrorUrl});
        QSignalSpy demanded(&t.run, &UpdateRun::passwordDemanded);
        t.start();
        QTRY_COMPARE_WITH_TIMEOUT(t.last(), Success, Patience);
        QCOMPARE(demanded.count(), 0);
        QCOMPARE(TestUtil::readFile(BigFile), newFile);
        QVERIFY(noPartFilesOf(BigFile));
        int mirrorWhole = 0;
        int mirrorAsked = 0;
        for (const HttpTestServer::Request &r : mirror.requests()) {
            QVERIFY(r.header("authorization").isEmpty());
            if (r.path == BigPath) {
                ++mirrorAsked;
                mirrorWhole += r.header("range").isEmpty() ? 1 : 0;
            }
        }
        QCOMPARE(mirrorWhole, 0);
        if (mirrorDoes != "away")
            QVERIFY(!mirror.requests().isEmpty());
        // The main server gave the map and the changed blocks: never the whole file.
        QCOMPARE(wholeRequestsFor(BigPath), 0);
        QCOMPARE(rangesAsked(BigPath), (QList<QByteArray>{"bytes=12288-16383,122880-126975"}));
        QCOMPARE(requestsFor(MapPath), 1);
        Q_UNUSED(mirrorAsked);
    }

    // A block road that keeps failing while the server answers (every range a 503) is given up
    // for the whole file within the start, instead of failing on every pass.
    void blockRoadThatKeepsFailingFetchesWhole_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("503 for every range") << "503";
        QTest::newRow("every range cut short") << "short";
        QTest::newRow("the map stalls") << "stall";
    }

    void blockRoadThatKeepsFailingFetchesWhole()
    {
        QFETCH(QString, fault);
        const QByteArray newFile = TestUtil::randomBytes(40 * Block + 100, 15);
        QVERIFY(TestUtil::writeFile(BigFile, withChangedBlocks(newFile, {3, 30})));
        published.files = {{BigFile, newFile}};
        published.blockMaps = {{BigFile, blockMapOf(newFile)}};
        published.ranges = true;
        server->setHandler([this, fault](const HttpTestServer::Request &r) {
            HttpTestServer::Response answer = published.serve(r);
            const bool ranged = r.path == BigPath && !r.header("range").isEmpty();
            if (fault == "503" && ranged)
                return HttpTestServer::Response::error(503, "Service Unavailable");
            if (fault == "short" && ranged) {
                answer.contentLength = answer.body.size();
                answer.body.truncate(100);
                answer.delivery = HttpTestServer::Delivery::Close;
            }
            if (fault == "stall" && r.path == MapPath)
                return HttpTestServer::Response::stall();
            return answer;
        });
        RunUnderTest t(server->port());
        t.worker->setTiming({300, 60000, 256, 3});
        t.start();
        QTRY_COMPARE_WITH_TIMEOUT(t.last(), Success, Patience);
        QCOMPARE(TestUtil::readFile(BigFile), newFile);
        QVERIFY(noPartFilesOf(BigFile));
        QCOMPARE(wholeRequestsFor(BigPath), 1);
        QVERIFY(requestsFor(MapPath) <= 2);
    }

    // A server that cannot be reached in the middle of a block update: the blocks verified so far
    // stay for the next pass, which asks only for what is still missing.
    void blockUpdateUnreachableKeepsItsBlocks()
    {
        const QByteArray newFile = TestUtil::randomBytes(40 * Block + 100, 16);
        // Blocks 8 to 15 (two spans) differ, and 30.
        QVERIFY(TestUtil::writeFile(BigFile, withChangedBlocks(newFile, {8, 9, 10, 11, 12, 13, 14, 15, 30})));
        published.files = {{BigFile, newFile}};
        published.blockMaps = {{BigFile, blockMapOf(newFile)}};
        published.ranges = true;
        bool gone = false;
        server->setHandler([this, &gone](const HttpTestServer::Request &r) {
            // The two ranges are asked in one request; the answer's first part arrives, the
            // second never does: the server goes away once the first has surely left, and
            // comes back for the next pass.
            if (r.path == BigPath && r.header("range").contains(',') && !gone) {
                gone = true;
                HttpTestServer::Response answer = published.serve(r);
                answer.contentLength = answer.body.size();
                answer.body.truncate(answer.body.indexOf("\r\n--", 2));
                answer.delivery = HttpTestServer::Delivery::Hold;
                QTimer::singleShot(300, server.get(), [this] { server->goAway(); });
                return answer;
            }
            return published.serve(r);
        });
        RunUnderTest t(server->port());
        t.worker->setTiming({5000, 60000, 256, 3});
        t.delay->onWait = [this](int) { server->comeBack(); };
        t.start();
        QTRY_COMPARE_WITH_TIMEOUT(t.last(), Success, Patience);
        QCOMPARE(TestUtil::readFile(BigFile), newFile);
        QVERIFY(noPartFilesOf(BigFile));
        QCOMPARE(wholeRequestsFor(BigPath), 0);
        // The first range is not asked again: what it brought was kept.
        QCOMPARE(rangesAsked(BigPath),
                 (QList<QByteArray>{"bytes=32768-65535,122880-126975", "bytes=122880-126975"}));
    }

    // A block update reads an old copy and keeps a part file only where a plain file of the game
    // folder stands. Whatever else is in the part file's place is the launcher's own name and is
    // removed; an old copy that is something else is not read, and the file is fetched whole.
    // Nothing outside the folder is read through a link or written.
    void blockUpdateOnlyFromPlainFiles_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("blocks"); // the update goes by blocks (else whole)
        QTest::newRow("old copy a link out of the folder") << "old-link" << false;
        QTest::newRow("old copy a FIFO") << "old-fifo" << false;
        QTest::newRow("part file a link out of the folder") << "part-link" << true;
        QTest::newRow("part file a link to a folder outside") << "part-folder-link" << true;
        QTest::newRow("part file a FIFO") << "part-fifo" << true;
        QTest::newRow("part file a folder") << "part-folder" << true;
    }

    void blockUpdateOnlyFromPlainFiles()
    {
#ifdef Q_OS_WIN
        QSKIP("FIFOs, and links QFile::link can make, are Unix things");
#else
        QFETCH(QString, planted);
        QFETCH(bool, blocks);
        const QByteArray newFile = TestUtil::randomBytes(40 * Block + 100, 17);
        const QByteArray oldFile = withChangedBlocks(newFile, {3, 30});
        QTemporaryDir outside;
        const QString outsideFile = outside.filePath(QStringLiteral("elsewhere.pak"));
        QVERIFY(TestUtil::writeFile(outsideFile, oldFile));
        QVERIFY(QDir().mkpath(QStringLiteral("Data")));
        const QString part = BigFile + QStringLiteral(".pellwick-blocks");
        if (planted == "old-link") {
            QVERIFY(QFile::link(outsideFile, BigFile));
        } else if (planted == "old-fifo") {
            QVERIFY(mkfifo(QFile::encodeName(BigFile).constData(), 0600) == 0);
        } else {
            QVERIFY(TestUtil::writeFile(BigFile, oldFile));
            if (planted == "part-link")
                QVERIFY(QFile::link(outsideFile, part));
            else if (planted == "part-folder-link")
                QVERIFY(QFile::link(outside.path(), part));
            else if (planted == "part-fifo")
                QVERIFY(mkfifo(QFile::encodeName(part).constData(), 0600) == 0);
            else if (planted == "part-folder")
                QVERIFY(TestUtil::writeFile(part + QStringLiteral("/inside"), "x"));
        }
        published.files = {{BigFile, newFile}};
        published.blockMaps = {{BigFile, blockMapOf(newFile)}};
        published.ranges = true;
        RunUnderTest t(server->port());
        t.start();
        QTRY_COMPARE_WITH_TIMEOUT(t.last(), Success, Patience);
        QCOMPARE(TestUtil::readFile(BigFile), newFile);
        const QFileInfo placed(BigFile);
        QVERIFY(placed.isFile() && !placed.isSymLink());
        QVERIFY(noPartFilesOf(BigFile));
        QVERIFY(!QFileInfo(part).isSymLink());
        QCOMPARE(TestUtil::readFile(outsideFile), oldFile);
        QCOMPARE(QDir(outside.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System),
                 QStringList{QStringLiteral("elsewhere.pak")});
        if (blocks) {
            QCOMPARE(wholeRequestsFor(BigPath), 0);
            QCOMPARE(rangesAsked(BigPath), (QList<QByteArray>{"bytes=12288-16383,122880-126975"}));
        } else {
            QCOMPARE(wholeRequestsFor(BigPath), 1);
            QCOMPARE(rangesAsked(BigPath), QList<QByteArray>());
        }
#endif
    }

    // The block map of a file the manifest says is 1 TiB, answered with a well-formed head and
    // then bytes without end: the map is read as it arrives and refused at its head (it would be
    // far past what a launcher reads for a map), so memory stays where it was; the file then
    // takes the whole-file road (which this server refuses).
    void endlessBlockMapOfAHugeFile()
    {
#ifndef Q_OS_LINUX
        QSKIP("resident memory is read from /proc");
#else
        const qint64 huge = qint64(1) << 40;
        const QByteArray sha = QCryptographicHash::hash("huge", QCryptographicHash::Sha256);
        QByteArray head("PWBLKMAP", 8);
        const auto le32 = [](quint32 v) { QByteArray b(4, '\0'); qToLittleEndian(v, b.data()); return b; };
        head += le32(1) + le32(2048) + le32(8);
        head += char(16);
        head += char(4);
        head += QByteArray(2, '\0');
        QByteArray length(8, '\0');
        qToLittleEndian(quint64(huge), length.data());
        head += length + sha;
        QVERIFY(head.size() == 64);
        const QByteArray body = head + QByteArray(1024 * 1024, '\0');
        published.manifestOverride = QStringLiteral(
            "<?xml version=\"1.0\"?><FolderProperties FolderName=\".\"><FolderProperties FolderName=\"Data\">"
            "<FileProperties FileName=\"big.pak\" md5=\"%1\" Size=\"%2\" sha256=\"%3\" blockmap=\"%4 big.pak.pellwick-blockmap\"/>"
            "</FolderProperties></FolderProperties>")
            .arg(md5Hex("huge")).arg(huge).arg(QString::fromLatin1(sha.toHex()), sha256Hex(body)).toUtf8();
        QVERIFY(TestUtil::writeFile(BigFile, "an old copy"));
        server->setHandler([this, body](const HttpTestServer::Request &r) {
            if (r.path == MapPath) {
                HttpTestServer::Response endless = HttpTestServer::Response::ok(body);
                endless.delivery = HttpTestServer::Delivery::Endless;
                return endless;
            }
            if (r.path == BigPath)
                return HttpTestServer::Response::error(403, "Forbidden");
            return published.serve(r);
        });
        const auto resident = [] {
            QFile status(QStringLiteral("/proc/self/status"));
            if (!status.open(QIODevice::ReadOnly))
                return qint64(-1);
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("VmRSS:"))
                    return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
            return qint64(-1);
        };
        const qint64 before = resident();
        QVERIFY(before > 0);
        // Sampled while the run goes on; past the limit the server is sent away, which ends
        // the endless answer before memory runs out.
        constexpr qint64 Limit = 256 * 1024 * 1024;
        qint64 most = before;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, &sampler, [&] {
            most = qMax(most, resident());
            if (most - before > Limit)
                server->goAway();
        });
        sampler.start(10);
        RunUnderTest t(server->port());
        t.start();
        QTRY_VERIFY_WITH_TIMEOUT(t.last().startsWith(QStringLiteral("Không tải được tập tin")), Patience);
        sampler.stop();
        QVERIFY2(most - before <= Limit, qPrintable(QString::number((most - before) >> 20) + " MiB more"));
        QCOMPARE(TestUtil::readFile(BigFile), QByteArray("an old copy"));
        QVERIFY(noPartFilesOf(BigFile));
#endif
    }

    // Six block updates at once on one HTTP/1.1 server whose ranges take a while and that takes
    // one range to a request (several are refused with a 416): their ranges outnumber the
    // server's connections and wait in the engine's queue, whose stall clocks start only once
    // a request is on the wire, so none is given up and every range is asked once on its own.
    void sixBlockUpdatesOnOneServer()
    {
        const QList<int> changed{2, 8, 14, 20, 26, 32};
        QList<QByteArray> files;
        published.ranges = true;
        for (int i = 0; i < 6; ++i) {
            const QString path = QStringLiteral("Data/big%1.pak").arg(i);
            files << TestUtil::randomBytes(40 * Block + 100, quint32(30 + i));
            QVERIFY(TestUtil::writeFile(path, withChangedBlocks(files.last(), changed)));
            published.files.insert(path, files.last());
            published.blockMaps.insert(path, blockMapOf(files.last()));
        }
        server->setHandler([this](const HttpTestServer::Request &r) {
            HttpTestServer::Response answer = r.header("range").contains(',')
                ? HttpTestServer::Response::error(416, "Range Not Satisfiable")
                : published.serve(r);
            if (!r.header("range").isEmpty()) {
                answer.delivery = HttpTestServer::Delivery::Late;
                answer.delayMs = 250;
            }
            return answer;
        });
        RunUnderTest t(server->port());
        t.worker->setTiming({1000, 60000, 256, 3});
        t.start();
        QTRY_COMPARE_WITH_TIMEOUT(t.last(), Success, Patience);
        for (int i = 0; i < 6; ++i) {
            const QString path = QStringLiteral("Data/big%1.pak").arg(i);
            const QByteArray served = "/zeph2/" + path.toLatin1();
            QCOMPARE(TestUtil::readFile(path), files.at(i));
            QCOMPARE(wholeRequestsFor(served), 0);
            const QList<QByteArray> asked = rangesAsked(served);
            QCOMPARE(asked.size(), 1 + changed.size());
            QVERIFY2(asked.first().contains(','), asked.first().constData());
            for (int k = 1; k < asked.size(); ++k)
                QVERIFY2(!asked.at(k).contains(','), asked.at(k).constData());
        }
    }

    // A block update that fails for lack of room keeps no part file: it would only keep the disk
    // full for the next start.
    void blockUpdateOnAFullDiskKeepsNoPartFile()
    {
        ScratchFileSystem disk(256 * 1024, QDir::current().filePath(QStringLiteral("small")));
        if (!disk.isMounted())
            QSKIP(qPrintable(disk.whyNot()));
        const QString path = QStringLiteral("small/big.pak");
        const QByteArray newFile = TestUtil::randomBytes(40 * Block + 100, 18);
        QVERIFY(TestUtil::writeFile(path, withChangedBlocks(newFile, {3, 30})));
        QVERIFY(disk.fill());
        published.files = {{path, newFile}};
        published.blockMaps = {{path, blockMapOf(newFile)}};
        published.ranges = true;
        RunUnderTest t(server->port());
        t.start();
        QTRY_VERIFY_WITH_TIMEOUT(t.last().startsWith(QStringLiteral("Không tải được tập tin")), Patience);
        QVERIFY(noPartFilesOf(path));
        QCOMPARE(TestUtil::readFile(path), withChangedBlocks(newFile, {3, 30}));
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

    void unsizedRightAnswerIsAskedAFewTimes_data()
    {
        QTest::addColumn<bool>("othersArrive");
        QTest::newRow("the only file") << false;
        // The first pass then is not barren, and the back-off has one pass more.
        QTest::newRow("beside a file that arrives") << true;
    }

    // Every byte of the file, right, but without a length and ended by closing the connection
    // (HTTP/1.0's way; nginx's compressed answers with chunked_transfer_encoding off): never
    // known whole, so it never replaces the player's copy. Asked again from its first byte, in
    // this pass or a later one, it brings nothing new: the update gives up on it after a few
    // requests instead of four in every pass.
    void unsizedRightAnswerIsAskedAFewTimes()
    {
        QFETCH(bool, othersArrive);
        const QByteArray strings = QByteArray("<strings>") + QByteArray(3000, 'x') + "</strings>";
        published.files = {{QStringLiteral("Data/strings.xml"), strings}};
        if (othersArrive)
            published.files.insert(QStringLiteral("a.pak"), "a");
        server->setHandler([this, strings](const HttpTestServer::Request &r) {
            if (r.path != "/zeph2/Data/strings.xml")
                return published.serve(r);
            HttpTestServer::Response answer = HttpTestServer::Response::ok(strings);
            answer.delivery = HttpTestServer::Delivery::Unsized;
            return answer;
        });
        RunUnderTest t(server->port());
        t.start();
        QTRY_COMPARE_WITH_TIMEOUT(t.last(), QStringLiteral("Không tải được tập tin: Data/strings.xml"), Patience);
        const int asked = requestsFor("/zeph2/Data/strings.xml");
        QVERIFY2(asked <= 10, qPrintable(QString::number(asked)));
        QVERIFY(!QFile::exists(QStringLiteral("Data/strings.xml")));
        if (othersArrive)
            QCOMPARE(TestUtil::readFile(QStringLiteral("a.pak")), QByteArray("a"));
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

    // The successor is started only once this launcher's other transfers have stopped: two
    // launchers must never write one folder.
    void successorStartsAfterTheTransfersStopped()
    {
        const QByteArray running = "running launcher image";
        const QByteArray fresh = "published launcher image";
        QVERIFY(TestUtil::writeFile(QStringLiteral("Pellwick.exe"), running));
        const QByteArray held(64 * 1024, 'h');
        published.files = {{QStringLiteral("Pellwick_new.exe"), fresh}, {QStringLiteral("held.bin"), held}};
        server->setHandler([this, held](const HttpTestServer::Request &r) {
            if (r.path.endsWith("/held.bin"))
                return HttpTestServer::Response::partial(held.left(10), held.size(), HttpTestServer::Delivery::Hold);
            return published.serve(r);
        });
        RunUnderTest t(server->port());
        t.worker->setTiming({500, 60000, 256, 10});
        FileOperations files;
        int jobsAtStart = -1;
        t.run.setSelfUpdateSeams(&files, [&](const QString &, const QStringList &) {
            QMetaObject::invokeMethod(t.worker, [&] {
                jobsAtStart = t.worker->findChildren<FileJob *>(QString(), Qt::FindDirectChildrenOnly).size();
            }, Qt::BlockingQueuedConnection);
            return true;
        });
        QSignalSpy swapped(&t.run, &UpdateRun::swapped);
        t.start();
        QTRY_COMPARE_WITH_TIMEOUT(swapped.count(), 1, Patience);
        QVERIFY(requestsFor("/zeph2/held.bin") > 0);
        QCOMPARE(jobsAtStart, 0);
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
        QVERIFY(!QFile::exists(QDir(game->path()).absoluteFilePath(QStringLiteral("../escape.txt"))));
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

    // The worker names the file whose bytes it reports, and the lower bar and the progress text
    // follow that one, whichever is the oldest in flight. A stand-in worker that is never
    // started reports here exactly what it is told to, in an order no timing can change.
    void fileBarFollowsTheFileTheWorkerNames()
    {
        published.files = {{QStringLiteral("a/old.bin"), QByteArray(3000, 'o')},
                           {QStringLiteral("b/young.bin"), QByteArray(1000, 'y')}};
        QVERIFY(TestUtil::writeFile(OwnNames::manifest(), published.manifest()));
        const auto worker = std::make_unique<Downloader>(RunUnderTest::options(server->port(), QByteArray()));
        UpdateRun run{QByteArray()};
        run.setPassDelay(new InstantPassDelay);
        run.attach(worker.get());
        QObject::disconnect(&run, &UpdateRun::fetch, worker.get(), &Downloader::Fetch);
        QList<DownloadEntry> asked;
        QObject::connect(&run, &UpdateRun::fetch, &run, [&](const DownloadEntry &entry) { asked << entry; });
        int range = -1;
        int value = -1;
        QObject::connect(&run, &UpdateRun::fileBarRange, &run, [&](int maximum) { range = maximum; });
        QObject::connect(&run, &UpdateRun::fileBarValue, &run, [&](int drawn) { value = drawn; });
        QSignalSpy status(&run, &UpdateRun::status);

        emit worker->FileDownloaded(OwnNames::manifest());
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 2, Patience);
        QCOMPARE(asked.at(0).dir + asked.at(0).file, QStringLiteral("a/old.bin"));
        QCOMPARE(asked.at(1).dir + asked.at(1).file, QStringLiteral("b/young.bin"));

        // Bytes of the younger one while the older one is still in flight.
        emit worker->CurrentFileBytes(500, asked.at(1).key);
        emit worker->BytesDownloaded(500, 2.0f);
        QCOMPARE(range, 1000);
        QCOMPARE(value, 500);
        QVERIFY2(status.last().first().toString().startsWith(QStringLiteral("Đang tải : young.bin (")),
                 qPrintable(status.last().first().toString()));
        // Then of the older one.
        emit worker->CurrentFileBytes(1500, asked.at(0).key);
        emit worker->BytesDownloaded(1000, 2.0f);
        QCOMPARE(range, 3000);
        QCOMPARE(value, 1500);
        QVERIFY2(status.last().first().toString().startsWith(QStringLiteral("Đang tải : old.bin (")),
                 qPrintable(status.last().first().toString()));
    }

    // A slow link reports less than a KiB each time: the total bar still moves with the bytes.
    void reportsUnderAKibStillMoveTheTotalBar()
    {
        const QByteArray content(64 * 1024, 'c');
        published.files = {{QStringLiteral("slow.bin"), content}};
        server->setHandler([this, content](const HttpTestServer::Request &r) {
            if (r.path.endsWith("/slow.bin"))
                return HttpTestServer::Response::partial(content.left(10), content.size(), HttpTestServer::Delivery::Hold);
            return published.serve(r);
        });
        RunUnderTest t(server->port());
        t.worker->setTiming({500, 60000, 256, 10});
        int totalRange = 0;
        int totalValue = 0;
        QObject::connect(&t.run, &UpdateRun::totalBarRange, &t.run, [&](int maximum) { totalRange = maximum; });
        QObject::connect(&t.run, &UpdateRun::totalBarValue, &t.run, [&](int value) { totalValue = value; });
        t.start();
        QTRY_VERIFY_WITH_TIMEOUT(requestsFor("/zeph2/slow.bin") > 0, Patience);
        // What the worker reports at about 5 KB/s, ten times in a row.
        for (int i = 0; i < 10; ++i)
            emit t.worker->BytesDownloaded(512, 5.0f);
        QCOMPARE(totalRange, 64);
        QCOMPARE(totalValue, 5);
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
