#include "core/blocks/blockmap.h"
#include "core/blocks/blockupdate.h"
#include "support/httptestserver.h"
#include "support/testutil.h"

#include <QCryptographicHash>
#include <QFile>
#include "core/net/httpengine.h"
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <functional>

// A block update against the loopback server: a file of 150 blocks of 4 KiB and a short last
// block, in spans of 16 KiB, whose old copy differs in a few places. Whatever the server, the
// map or the old copy does, the job ends with the listed file or with "fetch it whole" (and
// then leaves no part file), never with a wrong file.
class tst_BlockUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void outcomes_data();
    void outcomes();
    void rangeAnswers_data();
    void rangeAnswers();
    void cutAndResumed();
    void plantedLinkInAssemblyPlace();
    void sixJobsWithSlowRangesOnOneServer();
    void tricklingRangeGivenUp();
    void nearbyRangesShareARequest();
    void severalRangesAnswers_data();
    void severalRangesCutAndResumed();
    void severalRangesAnswers();
    void mapLostToTlsNamesTheCause();
    void rangeArithmetic_data();
    void rangeArithmetic();

private:
    struct Run
    {
        BlockUpdate::Outcome outcome = BlockUpdate::Outcome::Cancelled;
        qint64 travelled = 0;
        int requests = 0;
        QString reason;
        bool ended = false;
        QList<qint64> scanned; // the old copy's bytes scanned, as reported
        qint64 scanTotal = -1;
    };
    Run update(const QUrl &fileUrl, const QString &oldPath, const QByteArray &mapBytes,
               const BlockUpdate::Tuning &tuning);
    Run update(HttpTestServer &server, const QString &oldPath, const QByteArray &mapBytes,
               const BlockUpdate::Tuning &tuning = BlockUpdate::Tuning());
    static QByteArray encodeMap(const QByteArray &content, const std::function<void(BlockMap &)> &lie = {});

    QTemporaryDir tmp;
    QByteArray newFile;
    QByteArray oldFile;
    QString partPath;
    qint64 rateWindowMs = 60000; // the job's rate rule, as the next update() uses it
    qint64 minBytesPerSecond = 256;
    QString folder = QStringLiteral("/"); // the server folder the next update() asks under
};

static constexpr int Block = 4096;
static constexpr qint64 FileSize = 150 * Block + 1000;

// Changes one byte of a map's hashes: through at()/operator[] rather than data(), which MinGW's
// optimiser takes for a write into the empty shared array.
static void flipByte(QByteArray &bytes, qint64 at)
{
    bytes[int(at)] = char(bytes.at(int(at)) ^ 1);
}

static QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

static QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// The boundary serveRange's multipart answers use.
static const QByteArray Boundary = "00000000000000000042";

// One part of a multipart/byteranges body, as nginx writes it.
static QByteArray multipartPart(const QByteArray &file, qint64 first, qint64 last)
{
    return "\r\n--" + Boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes "
        + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' + QByteArray::number(file.size())
        + "\r\n\r\n" + file.mid(int(first), int(last - first + 1));
}

// Serves path "/f.pak" with range requests as nginx does: one range as a 206 of it, several
// as a multipart/byteranges 206 of them in the order asked.
static HttpTestServer::Response serveRange(const HttpTestServer::Request &request, const QByteArray &file)
{
    const QByteArray range = request.header("range");
    if (!range.startsWith("bytes="))
        return HttpTestServer::Response::ok(file);
    const QList<QByteArray> specs = range.mid(6).split(',');
    QList<QPair<qint64, qint64>> asked;
    for (const QByteArray &spec : specs) {
        const QList<QByteArray> ends = spec.split('-');
        asked.append({ends.value(0).toLongLong(), qMin<qint64>(ends.value(1).toLongLong(), file.size() - 1)});
    }
    const qint64 first = asked.first().first;
    const qint64 last = asked.first().second;
    if (asked.size() == 1) {
        HttpTestServer::Response r = HttpTestServer::Response::ok(file.mid(int(first), int(last - first + 1)));
        r.status = 206;
        r.reason = "Partial Content";
        r.headers.append({"Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last)
                                               + '/' + QByteArray::number(file.size())});
        return r;
    }
    QByteArray body;
    for (const auto &r : asked)
        body += multipartPart(file, r.first, r.second);
    body += "\r\n--" + Boundary + "--\r\n";
    HttpTestServer::Response r = HttpTestServer::Response::ok(body);
    r.status = 206;
    r.reason = "Partial Content";
    r.headers.append({"Content-Type", "multipart/byteranges; boundary=" + Boundary});
    return r;
}

QByteArray tst_BlockUpdate::encodeMap(const QByteArray &content, const std::function<void(BlockMap &)> &lie)
{
    QTemporaryDir dir;
    BlockMap map;
    QString error;
    BlockMapOptions options;
    options.blockSize = Block;
    options.spanBytes = 4 * Block;
    if (!TestUtil::writeFile(dir.filePath("f"), content) || !makeBlockMap(dir.filePath("f"), &map, &error, options))
        return QByteArray();
    if (lie)
        lie(map);
    return map.encode();
}

void tst_BlockUpdate::initTestCase()
{
    QVERIFY(tmp.isValid());
    newFile = TestUtil::randomBytes(FileSize, 22);
    oldFile = newFile;
    // Blocks 5 and 7 (one block apart), 40 to 42, and 100 differ in the old copy.
    for (int block : {5, 7, 40, 41, 42, 100})
        oldFile[block * Block + 17] = char(oldFile.at(block * Block + 17) ^ 0x55);
    partPath = tmp.filePath("f.pak.pellwick-blocks");
}

tst_BlockUpdate::Run tst_BlockUpdate::update(HttpTestServer &server, const QString &oldPath, const QByteArray &mapBytes,
                                             const BlockUpdate::Tuning &tuning)
{
    return update(server.url(folder + QStringLiteral("f.pak")), oldPath, mapBytes, tuning);
}

tst_BlockUpdate::Run tst_BlockUpdate::update(const QUrl &fileUrl, const QString &oldPath, const QByteArray &mapBytes,
                                             const BlockUpdate::Tuning &tuning)
{
    HttpEngine engine;
    BlockUpdate::Source source;
    source.engine = &engine;
    source.fileUrl = fileUrl;
    source.stallMs = 2000;
    source.rateWindowMs = rateWindowMs;
    source.minBytesPerSecond = minBytesPerSecond;
    BlockUpdate::Target target;
    target.size = newFile.size();
    target.md5 = md5Hex(newFile);
    target.sha256 = sha256Hex(newFile);
    target.blockMap = "f.pak.map";
    target.blockMapSha256 = sha256Hex(mapBytes);
    target.oldPath = oldPath;
    target.partPath = partPath;
    BlockUpdate job(source, target, tuning);
    QSignalSpy finished(&job, &BlockUpdate::finished);
    QSignalSpy scanned(&job, &BlockUpdate::scanProgressed);
    job.start();
    Run run;
    run.ended = finished.count() == 1 || finished.wait(30000);
    run.outcome = job.outcome();
    run.travelled = job.travelled();
    run.requests = job.requests();
    run.reason = job.reason();
    for (const QList<QVariant> &report : scanned) {
        run.scanned << report.at(0).toLongLong();
        run.scanTotal = report.at(1).toLongLong();
    }
    return run;
}

Q_DECLARE_METATYPE(HttpTestServer::Handler)

enum class OldCopy { Old, None, Shorter, Longer, Empty, Different };
Q_DECLARE_METATYPE(OldCopy)

// A map that never arrived because TLS failed is a transfer that failed, and the trace says
// what failed, not that the server has no map.
void tst_BlockUpdate::mapLostToTlsNamesTheCause()
{
    const QString oldPath = tmp.filePath("f.pak");
    QVERIFY(TestUtil::writeFile(oldPath, oldFile));
    QFile::remove(partPath);
    // Answers the TLS greeting with plain text, as a server without TLS on that port does.
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost));
    connect(&plain, &QTcpServer::newConnection, &plain, [&plain] {
        while (QTcpSocket *socket = plain.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
                socket->disconnectFromHost();
            });
        }
    });
    const QUrl url(QStringLiteral("https://127.0.0.1:%1/f.pak").arg(plain.serverPort()));
    const Run run = update(url, oldPath, encodeMap(newFile), BlockUpdate::Tuning());
    QVERIFY(run.ended);
    QCOMPARE(run.outcome, BlockUpdate::Outcome::Failed);
    QVERIFY2(run.reason.startsWith("the block map did not arrive: ") && !run.reason.contains("refused"),
             qPrintable(run.reason));
    QVERIFY2(run.reason.size() > int(qstrlen("the block map did not arrive: ")), qPrintable(run.reason));
}

void tst_BlockUpdate::outcomes_data()
{
    QTest::addColumn<OldCopy>("old");
    QTest::addColumn<QByteArray>("map");     // the map as served; the manifest names its SHA-256
    QTest::addColumn<QString>("mapServed");  // "map", "absent", "endless", "other" (the manifest names another)
    QTest::addColumn<QString>("fileServed"); // "ranges", "whole" (Range ignored), "shifted" (another range)
    QTest::addColumn<bool>("done");          // true: the listed file; false: fetch it whole
    QTest::addColumn<int>("requests");       // exact, or -1

    const QByteArray map = encodeMap(newFile);
    // Map, then blocks 5-7 merged over a gap of one block, 40-42 and 100, in one request.
    QTest::newRow("blocks found, the rest fetched") << OldCopy::Old << map << "map" << "ranges" << true << 2;
    QTest::newRow("no local copy: nothing asked") << OldCopy::None << map << "map" << "ranges" << false << 0;
    QTest::newRow("map absent") << OldCopy::Old << map << "absent" << "ranges" << false << 1;
    QTest::newRow("map not the one the manifest names") << OldCopy::Old << map << "other" << "ranges" << false << 1;
    QTest::newRow("map endless") << OldCopy::Old << map << "endless" << "ranges" << false << 1;
    QTest::newRow("map truncated") << OldCopy::Old << map.left(map.size() - 10) << "map" << "ranges" << false << 1;
    QTest::newRow("map of a file of another size")
        << OldCopy::Old << encodeMap(newFile + "x") << "map" << "ranges" << false << 1;
    QTest::newRow("map of another file of the same size")
        << OldCopy::Old << encodeMap(oldFile) << "map" << "ranges" << false << 1;
    // A wrong weak sum only hides a block of the old copy where the scan searches (after a
    // changed block); it is fetched with its neighbours and checked.
    QTest::newRow("map with a wrong weak sum")
        << OldCopy::Old << encodeMap(newFile, [](BlockMap &m) { m.weak[43] ^= 1; }) << "map" << "ranges" << true << 2;
    QTest::newRow("map with a wrong strong hash of a block to fetch")
        << OldCopy::Old << encodeMap(newFile, [](BlockMap &m) { flipByte(m.strong, 41 * m.strongBytes); })
        << "map" << "ranges" << false << -1;
    QTest::newRow("map with a wrong strong hash of a local block")
        << OldCopy::Old << encodeMap(newFile, [](BlockMap &m) { flipByte(m.strong, 60 * m.strongBytes); })
        << "map" << "ranges" << false << -1;
    QTest::newRow("map with a wrong span hash")
        << OldCopy::Old << encodeMap(newFile, [](BlockMap &m) { flipByte(m.spanMd5, 10 * BlockMap::SpanHashBytes); })
        << "map" << "ranges" << false << -1;
    QTest::newRow("server ignores Range") << OldCopy::Old << map << "map" << "whole" << false << -1;
    QTest::newRow("server answers another range") << OldCopy::Old << map << "map" << "shifted" << false << -1;
    QTest::newRow("local copy shorter") << OldCopy::Shorter << map << "map" << "ranges" << true << -1;
    QTest::newRow("local copy longer") << OldCopy::Longer << map << "map" << "ranges" << true << 2;
    QTest::newRow("local copy empty") << OldCopy::Empty << map << "map" << "ranges" << false << 1;
    QTest::newRow("local copy a different file") << OldCopy::Different << map << "map" << "ranges" << false << 1;
}

void tst_BlockUpdate::outcomes()
{
    QFETCH(OldCopy, old);
    QFETCH(QByteArray, map);
    QFETCH(QString, mapServed);
    QFETCH(QString, fileServed);
    QFETCH(bool, done);
    QFETCH(int, requests);

    QFile::remove(partPath);
    const QString oldPath = tmp.filePath("f.pak");
    QFile::remove(oldPath);
    switch (old) {
    case OldCopy::Old: QVERIFY(TestUtil::writeFile(oldPath, oldFile)); break;
    case OldCopy::None: break;
    case OldCopy::Shorter: QVERIFY(TestUtil::writeFile(oldPath, oldFile.left(oldFile.size() * 6 / 10))); break;
    case OldCopy::Longer: QVERIFY(TestUtil::writeFile(oldPath, oldFile + TestUtil::randomBytes(100000, 5))); break;
    case OldCopy::Empty: QVERIFY(TestUtil::writeFile(oldPath, QByteArray())); break;
    case OldCopy::Different: QVERIFY(TestUtil::writeFile(oldPath, TestUtil::randomBytes(FileSize, 6))); break;
    }
    const QByteArray oldBytes = TestUtil::readFile(oldPath);

    qint64 rangeBodies = 0; // the bodies of the range answers, part heads included
    HttpTestServer server([&](const HttpTestServer::Request &request) {
        if (request.path == "/f.pak.map") {
            if (mapServed == "absent")
                return HttpTestServer::Response::error(404, "Not Found");
            HttpTestServer::Response r = HttpTestServer::Response::ok(mapServed == "other" ? map + "x" : map);
            if (mapServed == "endless")
                r.delivery = HttpTestServer::Delivery::Endless;
            return r;
        }
        if (request.path != "/f.pak")
            return HttpTestServer::Response::error(404, "Not Found");
        if (fileServed == "whole")
            return HttpTestServer::Response::ok(newFile);
        HttpTestServer::Response r = serveRange(request, newFile);
        if (fileServed == "shifted") {
            // The bytes and Content-Range of the ranges one block further on.
            HttpTestServer::Request later = request;
            QByteArray shifted = "bytes=";
            for (const QByteArray &spec : request.header("range").mid(6).split(',')) {
                const QList<QByteArray> ends = spec.split('-');
                shifted += (shifted.size() > 6 ? "," : "") + QByteArray::number(ends.value(0).toLongLong() + Block)
                    + '-' + QByteArray::number(ends.value(1).toLongLong() + Block);
            }
            later.headers.insert("range", shifted);
            r = serveRange(later, newFile);
        }
        rangeBodies += r.body.size();
        return r;
    });
    QVERIFY(server.isListening());
    // The manifest names the map as served, except in "other".
    const Run run = update(server, oldPath, map);
    QVERIFY(run.ended);
    QCOMPARE(TestUtil::readFile(oldPath), oldBytes); // read, never written
    if (done) {
        QCOMPARE(run.outcome, BlockUpdate::Outcome::Done);
        QVERIFY(TestUtil::readFile(partPath) == newFile);
        QVERIFY2(run.travelled < newFile.size() / 2, qPrintable(QString::number(run.travelled)));
        if (QTest::currentDataTag() == QLatin1String("map with a wrong weak sum"))
            QCOMPARE(run.travelled, qint64(map.size()) + rangeBodies);
    } else {
        QVERIFY2(run.outcome == BlockUpdate::Outcome::WholeFile, qPrintable(run.reason));
        QVERIFY(!QFile::exists(partPath));
        // A refused answer is dropped at its head, not read to its end.
        QVERIFY2(run.travelled < newFile.size() / 2, qPrintable(QString::number(run.travelled)));
    }
    if (requests >= 0)
        QCOMPARE(run.requests, requests);
    // The scan of an old copy reports how far it got, from the worker, up to the whole copy.
    if (old != OldCopy::None && run.requests > 0 && run.outcome == BlockUpdate::Outcome::Done) {
        QVERIFY(!run.scanned.isEmpty());
        QCOMPARE(run.scanned.last(), qint64(oldBytes.size()));
        QCOMPARE(run.scanTotal, qint64(oldBytes.size()));
    }
    // Requests still in flight when a refusal ends the job may never reach the server.
    if (done)
        QCOMPARE(server.requests().size(), run.requests);
    else
        QVERIFY(server.requests().size() <= run.requests);
    // Several ranges to a request while the server answers them so; once it does not, one.
    bool single = false;
    for (const HttpTestServer::Request &r : server.requests()) {
        if (r.path != "/f.pak")
            continue;
        QVERIFY2(!single || !r.header("range").contains(','), r.header("range").constData());
        single = single || fileServed != "ranges";
    }
}

// Answers to a range request that are not the range asked for, each in a form that passes
// every other check of the head. A 200 is the whole of a file, whatever its length; a 206 is
// taken only for exactly the range asked; one that ends short of its range was cut off, even
// when its Content-Length says so. None of them puts a byte into the part file.
void tst_BlockUpdate::rangeAnswers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<BlockUpdate::Outcome>("outcome");
    QTest::addColumn<QString>("reason");

    QTest::newRow("200 with the range's bytes and length")
        << "200 of the range" << BlockUpdate::Outcome::WholeFile
        << "the server does not answer range requests as asked (status 200)";
    QTest::newRow("206 of a later start with the asked end")
        << "later start" << BlockUpdate::Outcome::WholeFile
        << "the server does not answer range requests as asked (status 206)";
    QTest::newRow("206 of an earlier start with the asked end, body of the asked length")
        << "earlier start" << BlockUpdate::Outcome::WholeFile
        << "the server does not answer range requests as asked (status 206)";
    QTest::newRow("206 of the asked range, ending short as its length says")
        << "short" << BlockUpdate::Outcome::Failed << "a range request was cut off";
}

void tst_BlockUpdate::rangeAnswers()
{
    QFETCH(QString, answer);
    QFETCH(BlockUpdate::Outcome, outcome);
    QFETCH(QString, reason);

    // One changed run of 80 blocks: one range request after the map.
    const QString oldPath = tmp.filePath("f.pak");
    QFile::remove(partPath);
    QByteArray old = newFile;
    for (int block = 20; block < 100; ++block)
        old[block * Block] = char(old.at(block * Block) ^ 0x55);
    QVERIFY(TestUtil::writeFile(oldPath, old));
    const QByteArray map = encodeMap(newFile);
    const qint64 first = 20 * Block;
    const qint64 length = 80 * Block;
    HttpTestServer server([&](const HttpTestServer::Request &request) {
        if (request.path == "/f.pak.map")
            return HttpTestServer::Response::ok(map);
        HttpTestServer::Response r = serveRange(request, newFile);
        if (request.header("range") != "bytes=" + QByteArray::number(first) + '-' + QByteArray::number(first + length - 1))
            return r; // checked below: no other range is asked
        const auto contentRange = [&](qint64 from) -> QByteArray {
            return "bytes " + QByteArray::number(from) + '-' + QByteArray::number(first + length - 1) + '/'
                   + QByteArray::number(newFile.size());
        };
        if (answer == QLatin1String("200 of the range")) {
            r = HttpTestServer::Response::ok(newFile.mid(int(first), int(length)));
        } else if (answer == QLatin1String("later start")) {
            r.body = newFile.mid(int(first + Block), int(length - Block));
            r.headers = {{"Content-Range", contentRange(first + Block)}};
        } else if (answer == QLatin1String("earlier start")) {
            r.headers = {{"Content-Range", contentRange(first - Block)}};
        } else if (answer == QLatin1String("short")) {
            r.body.truncate(int(length / 2)); // announced and sent in full: the answer ends as it says
        }
        return r;
    });
    QVERIFY(server.isListening());
    const Run run = update(server, oldPath, map);
    QVERIFY(run.ended);
    QCOMPARE(run.outcome, outcome);
    QCOMPARE(run.reason, reason);
    QCOMPARE(run.requests, 2);
    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(server.requests().at(1).header("range"),
             "bytes=" + QByteArray::number(first) + '-' + QByteArray::number(first + length - 1));
    if (outcome == BlockUpdate::Outcome::WholeFile) {
        QVERIFY(!QFile::exists(partPath));
        return;
    }
    // The blocks of the old copy, and the whole spans that arrived, stay for the next attempt,
    // which asks only for the rest of the range.
    QVERIFY(QFile::exists(partPath));
    const Run again = update(server, oldPath, map);
    QCOMPARE(again.outcome, BlockUpdate::Outcome::Done);
    QVERIFY(TestUtil::readFile(partPath) == newFile);
    QCOMPARE(server.requests().size(), 4);
    QCOMPARE(server.requests().at(3).header("range"),
             "bytes=" + QByteArray::number(first + length / 2) + '-' + QByteArray::number(first + length - 1));
}

// A link planted where the new file is assembled is removed, never written through: the file
// it points to outside stays as it was and the part file is a regular file of the job's own.
void tst_BlockUpdate::plantedLinkInAssemblyPlace()
{
    QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("victim"));
    const QByteArray victimBytes = TestUtil::randomBytes(FileSize, 9);
    QVERIFY(TestUtil::writeFile(victim, victimBytes));
    const QString oldPath = tmp.filePath("f.pak");
    QVERIFY(TestUtil::writeFile(oldPath, oldFile));
    QFile::remove(partPath);
    QVERIFY(QFile::link(victim, partPath));
    const QByteArray map = encodeMap(newFile);
    HttpTestServer server([&](const HttpTestServer::Request &request) {
        if (request.path == "/f.pak.map")
            return HttpTestServer::Response::ok(map);
        return serveRange(request, newFile);
    });
    const Run run = update(server, oldPath, map);
    QVERIFY(run.ended);
    QVERIFY2(run.outcome == BlockUpdate::Outcome::Done, qPrintable(run.reason));
    QVERIFY(TestUtil::readFile(victim) == victimBytes);
    QVERIFY(!QFileInfo(partPath).isSymLink());
    QVERIFY(TestUtil::readFile(partPath) == newFile);
    QFile::remove(partPath);
}

// Six block updates at once against one HTTP/1.1 server that takes its time over every
// answer: their requests wait in the engine's queue for one of the server's connections, and
// a request's stall clock starts only once it is on the wire, so none of them is given up.
void tst_BlockUpdate::sixJobsWithSlowRangesOnOneServer()
{
    constexpr int Jobs = 6;
    constexpr int AnswerMs = 200;
    const QByteArray map = encodeMap(newFile);
    // One block in ten changed: fifteen ranges to fetch for each job, ninety in all, far more
    // than the server's six connections carry at once.
    QByteArray changed = newFile;
    for (int block = 3; block < 150; block += 10)
        changed[block * Block + 1] = char(changed.at(block * Block + 1) ^ 0x55);
    HttpTestServer server([&](const HttpTestServer::Request &request) {
        HttpTestServer::Response r = request.path == "/f.pak.map" ? HttpTestServer::Response::ok(map)
                                                                  : serveRange(request, newFile);
        r.delivery = HttpTestServer::Delivery::Late;
        r.delayMs = AnswerMs;
        return r;
    });
    HttpEngine engine;
    std::vector<std::unique_ptr<BlockUpdate>> jobs;
    QList<QSignalSpy *> ends;
    BlockUpdate::Tuning tuning;
    tuning.mergeGap = 0; // a request for each changed block
    tuning.rangesPerRequest = 1;
    for (int i = 0; i < Jobs; ++i) {
        BlockUpdate::Source source;
        source.engine = &engine;
        source.fileUrl = server.url("/f.pak");
        // Shorter than the wait for a connection, longer than one answer.
        source.stallMs = 5 * AnswerMs;
        BlockUpdate::Target target;
        target.size = newFile.size();
        target.md5 = md5Hex(newFile);
        target.sha256 = sha256Hex(newFile);
        target.blockMap = "f.pak.map";
        target.blockMapSha256 = sha256Hex(map);
        target.oldPath = tmp.filePath(QStringLiteral("six%1.pak").arg(i));
        target.partPath = target.oldPath + QStringLiteral(".blocks.pellwick-part");
        QFile::remove(target.partPath);
        QVERIFY(TestUtil::writeFile(target.oldPath, changed));
        jobs.emplace_back(new BlockUpdate(source, target, tuning));
        ends << new QSignalSpy(jobs.back().get(), &BlockUpdate::finished);
    }
    for (auto &job : jobs)
        job->start();
    for (QSignalSpy *end : ends)
        QVERIFY(end->count() == 1 || end->wait(60000));
    for (int i = 0; i < Jobs; ++i) {
        QVERIFY2(jobs[size_t(i)]->outcome() == BlockUpdate::Outcome::Done, qPrintable(jobs[size_t(i)]->reason()));
        QCOMPARE(jobs[size_t(i)]->requests(), 16);
        QVERIFY(TestUtil::readFile(tmp.filePath(QStringLiteral("six%1.pak.blocks.pellwick-part").arg(i))) == newFile);
    }
    qDeleteAll(ends);
}

void tst_BlockUpdate::cutAndResumed()
{
    const QString oldPath = tmp.filePath("f.pak");
    QFile::remove(partPath);
    // A changed run of 80 blocks (20 spans): one range request.
    QByteArray old = newFile;
    for (int block = 20; block < 100; ++block)
        old[block * Block] = char(old.at(block * Block) ^ 0x55);
    QVERIFY(TestUtil::writeFile(oldPath, old));
    const QByteArray map = encodeMap(newFile);
    const qint64 runBytes = 80 * Block;

    bool cut = true;
    HttpTestServer server([&](const HttpTestServer::Request &request) {
        if (request.path.endsWith("/f.pak.map"))
            return HttpTestServer::Response::ok(map);
        HttpTestServer::Response r = serveRange(request, newFile);
        if (cut && !request.header("range").isEmpty()) {
            // Half of the run and one byte, then the connection drops.
            r.contentLength = r.body.size();
            r.body.truncate(int(runBytes / 2 + 1));
            r.delivery = HttpTestServer::Delivery::Close;
        }
        return r;
    });
    QVERIFY(server.isListening());
    const Run first = update(server, oldPath, map);
    QVERIFY(first.ended);
    QCOMPARE(first.outcome, BlockUpdate::Outcome::Failed);
    QVERIFY(QFile::exists(partPath));
    QCOMPARE(first.requests, 2);

    // The second run asks under a folder of its own. The network layer may send a cut request
    // once more by itself, and the server may read that copy only after the first run ended:
    // it belongs to the first run, whenever it arrives.
    cut = false;
    folder = QStringLiteral("/second/");
    const Run second = update(server, oldPath, map);
    folder = QStringLiteral("/");
    QVERIFY(second.ended);
    QCOMPARE(second.outcome, BlockUpdate::Outcome::Done);
    QVERIFY(TestUtil::readFile(partPath) == newFile);
    // The ten spans that arrived whole are kept: only the other half is asked for again.
    QList<HttpTestServer::Request> asked;
    for (const HttpTestServer::Request &request : server.requests()) {
        if (request.path.startsWith("/second/"))
            asked << request;
    }
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked.at(1).header("range"), "bytes=" + QByteArray::number(60 * Block) + '-'
                                              + QByteArray::number(100 * Block - 1));
    QCOMPARE(second.travelled, qint64(map.size()) + runBytes / 2);
}

void tst_BlockUpdate::tricklingRangeGivenUp()
{
    // A server that sends a range's bytes one at a time, often enough for the stall clock,
    // far below the rate floor: the range is given up after one window and the job fails,
    // keeping the old copy's blocks for the next attempt, which fetches only the range.
    const QString oldPath = tmp.filePath("f.pak");
    QFile::remove(partPath);
    QByteArray old = newFile;
    for (int block = 20; block < 100; ++block)
        old[block * Block] = char(old.at(block * Block) ^ 0x55);
    QVERIFY(TestUtil::writeFile(oldPath, old));
    const QByteArray map = encodeMap(newFile);
    bool trickle = true;
    HttpTestServer server([&](const HttpTestServer::Request &request) {
        if (request.path == "/f.pak.map")
            return HttpTestServer::Response::ok(map);
        HttpTestServer::Response r = serveRange(request, newFile);
        if (trickle) {
            r.delivery = HttpTestServer::Delivery::Trickle;
            r.trickleMs = 20;
        }
        return r;
    });
    QVERIFY(server.isListening());
    rateWindowMs = 400;
    minBytesPerSecond = 1000;
    const Run slow = update(server, oldPath, map);
    QVERIFY(slow.ended);
    QCOMPARE(slow.outcome, BlockUpdate::Outcome::Failed);
    QCOMPARE(slow.reason, QStringLiteral("a range arrived too slowly"));
    QCOMPARE(slow.requests, 2);
    QVERIFY2(slow.travelled < map.size() + 200, qPrintable(QString::number(slow.travelled)));
    QVERIFY(QFile::exists(partPath));

    // The same rule passes a range that arrives at speed.
    trickle = false;
    const Run fast = update(server, oldPath, map);
    rateWindowMs = 60000;
    minBytesPerSecond = 256;
    QCOMPARE(fast.outcome, BlockUpdate::Outcome::Done);
    QCOMPARE(fast.requests, 2);
    QCOMPARE(fast.travelled, qint64(map.size()) + 80 * Block);
    QVERIFY(TestUtil::readFile(partPath) == newFile);
}

void tst_BlockUpdate::nearbyRangesShareARequest()
{
    // Blocks 5 and 7 lie one block apart: one request with the default gap, two without it.
    const QString oldPath = tmp.filePath("f.pak");
    QFile::remove(partPath);
    QVERIFY(TestUtil::writeFile(oldPath, oldFile));
    const QByteArray map = encodeMap(newFile);
    HttpTestServer server([&](const HttpTestServer::Request &request) {
        return request.path == "/f.pak.map" ? HttpTestServer::Response::ok(map) : serveRange(request, newFile);
    });
    BlockUpdate::Tuning noGap;
    noGap.mergeGap = 0;
    noGap.inFlight = 1;
    noGap.rangesPerRequest = 1;
    const Run apart = update(server, oldPath, map, noGap);
    QCOMPARE(apart.outcome, BlockUpdate::Outcome::Done);
    QCOMPARE(apart.requests, 5);
    QCOMPARE(apart.travelled, qint64(map.size()) + 6 * Block);

    QFile::remove(partPath);
    BlockUpdate::Tuning merge;
    merge.rangesPerRequest = 1;
    const Run merged = update(server, oldPath, map, merge);
    QCOMPARE(merged.outcome, BlockUpdate::Outcome::Done);
    QCOMPARE(merged.requests, 4);
    QCOMPARE(merged.travelled, qint64(map.size()) + 7 * Block);
    QVERIFY(TestUtil::readFile(partPath) == newFile);
}

void tst_BlockUpdate::severalRangesAnswers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("done");     // true: the listed file; false: fetch it whole
    QTest::addColumn<int>("requests");  // the map's, the one for several ranges and then one per range

    QTest::newRow("multipart as nginx sends it") << "multipart" << true << 2;
    QTest::newRow("a single 206 over every range, the gaps included") << "merged" << true << 2;
    QTest::newRow("a 200 to several ranges") << "200" << true << 5;
    QTest::newRow("a 416 to several ranges") << "416" << true << 5;
    QTest::newRow("a single 206 of the first range") << "first only" << true << 5;
    QTest::newRow("multipart without its boundary") << "no boundary" << true << 5;
    QTest::newRow("parts out of order") << "reversed" << true << 5;
    QTest::newRow("a part outside what was asked") << "outside" << true << 5;
    QTest::newRow("a part head over the bound") << "long head" << true << 5;
    QTest::newRow("a truncated last part, its length as sent") << "truncated" << true << 5;
    QTest::newRow("multipart of wrong bytes") << "wrong bytes" << false << 2;
}

// What a server does with a request for several ranges: nginx's multipart answer, a single 206
// that covers them, or one of the answers servers, CDNs and liars give. What reads as asked and
// matches the map is kept; a server that does not answer several ranges as asked is asked one
// range at a time; bytes that are not the map's end the block road, as for a single range.
void tst_BlockUpdate::severalRangesAnswers()
{
    QFETCH(QString, answer);
    QFETCH(bool, done);
    QFETCH(int, requests);

    const QString oldPath = tmp.filePath("f.pak");
    QFile::remove(partPath);
    QVERIFY(TestUtil::writeFile(oldPath, oldFile));
    const QByteArray map = encodeMap(newFile);
    // Blocks 5-7, 40-42 and 100: three ranges.
    const QList<QPair<qint64, qint64>> asked {{5 * Block, 8 * Block - 1}, {40 * Block, 43 * Block - 1},
                                             {100 * Block, 101 * Block - 1}};
    const QByteArray several = "bytes=20480-32767,163840-176127,409600-413695";
    const auto multipart = [&](const QList<QPair<qint64, qint64>> &parts, const QByteArray &file) {
        HttpTestServer::Response r;
        for (const auto &p : parts)
            r.body += multipartPart(file, p.first, p.second);
        r.body += "\r\n--" + Boundary + "--\r\n";
        r.status = 206;
        r.reason = "Partial Content";
        r.headers.append({"Content-Type", "multipart/byteranges; boundary=" + Boundary});
        return r;
    };
    HttpTestServer server([&](const HttpTestServer::Request &request) {
        if (request.path == "/f.pak.map")
            return HttpTestServer::Response::ok(map);
        if (!request.header("range").contains(','))
            return serveRange(request, newFile);
        HttpTestServer::Response r = multipart(asked, newFile);
        if (answer == "merged") {
            HttpTestServer::Request one = request;
            one.headers.insert("range", "bytes=20480-413695");
            r = serveRange(one, newFile);
        } else if (answer == "200") {
            r = HttpTestServer::Response::ok(newFile);
        } else if (answer == "416") {
            r = HttpTestServer::Response::error(416, "Range Not Satisfiable");
        } else if (answer == "first only") {
            HttpTestServer::Request one = request;
            one.headers.insert("range", "bytes=20480-32767");
            r = serveRange(one, newFile);
        } else if (answer == "no boundary") {
            r.headers = {{"Content-Type", "multipart/byteranges"}};
        } else if (answer == "reversed") {
            r = multipart({asked.at(2), asked.at(1), asked.at(0)}, newFile);
        } else if (answer == "outside") {
            r = multipart({asked.at(0), {60 * Block, 61 * Block - 1}}, newFile);
        } else if (answer == "long head") {
            r.body = "\r\n--" + Boundary + "\r\nX-Pad: " + QByteArray(4096, 'x') + r.body.mid(Boundary.size() + 4);
        } else if (answer == "truncated") {
            r.body.truncate(r.body.size() - Boundary.size() - 100);
        } else if (answer == "wrong bytes") {
            QByteArray liar = newFile;
            liar[41 * Block] = char(liar.at(41 * Block) ^ 1);
            r = multipart(asked, liar);
        }
        return r;
    });
    QVERIFY(server.isListening());
    const Run run = update(server, oldPath, map);
    QVERIFY(run.ended);
    QCOMPARE(run.requests, requests);
    QCOMPARE(server.requests().size(), requests);
    QCOMPARE(server.requests().at(1).header("range"), several);
    for (int i = 2; i < server.requests().size(); ++i)
        QVERIFY2(!server.requests().at(i).header("range").contains(','), server.requests().at(i).header("range").constData());
    // A refused answer is dropped at its head or its bound, not read to its end; a merged one
    // costs its gaps.
    if (answer != "merged")
        QVERIFY2(run.travelled < newFile.size() / 2, qPrintable(QString::number(run.travelled)));
    if (done) {
        QVERIFY2(run.outcome == BlockUpdate::Outcome::Done, qPrintable(run.reason));
        QVERIFY(TestUtil::readFile(partPath) == newFile);
    } else {
        QCOMPARE(run.outcome, BlockUpdate::Outcome::WholeFile);
        QVERIFY2(run.reason.startsWith("the server's bytes at"), qPrintable(run.reason));
        QVERIFY(!QFile::exists(partPath));
    }
}

// An answer for several ranges cut after two of its three parts: the parts that arrived whole
// are kept, and the next attempt asks only for the third.
void tst_BlockUpdate::severalRangesCutAndResumed()
{
    const QString oldPath = tmp.filePath("f.pak");
    QFile::remove(partPath);
    QVERIFY(TestUtil::writeFile(oldPath, oldFile));
    const QByteArray map = encodeMap(newFile);
    bool cut = true;
    HttpTestServer server([&](const HttpTestServer::Request &request) {
        if (request.path.endsWith("/f.pak.map"))
            return HttpTestServer::Response::ok(map);
        HttpTestServer::Response r = serveRange(request, newFile);
        if (cut && request.header("range").contains(',')) {
            r.contentLength = r.body.size();
            r.body.truncate(multipartPart(newFile, 5 * Block, 8 * Block - 1).size()
                            + multipartPart(newFile, 40 * Block, 43 * Block - 1).size() + 10);
            r.delivery = HttpTestServer::Delivery::Close;
        }
        return r;
    });
    QVERIFY(server.isListening());
    const Run first = update(server, oldPath, map);
    QVERIFY(first.ended);
    QCOMPARE(first.outcome, BlockUpdate::Outcome::Failed);
    QCOMPARE(first.reason, QStringLiteral("a range request was cut off"));
    QVERIFY(QFile::exists(partPath));

    cut = false;
    folder = QStringLiteral("/second/");
    const Run second = update(server, oldPath, map);
    folder = QStringLiteral("/");
    QVERIFY2(second.outcome == BlockUpdate::Outcome::Done, qPrintable(second.reason));
    QVERIFY(TestUtil::readFile(partPath) == newFile);
    QList<HttpTestServer::Request> asked;
    for (const HttpTestServer::Request &request : server.requests()) {
        if (request.path.startsWith("/second/"))
            asked << request;
    }
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked.at(1).header("range"), QByteArray("bytes=409600-413695"));
    QCOMPARE(second.travelled, qint64(map.size()) + Block);
}

using Ranges = std::vector<ByteRange>;
Q_DECLARE_METATYPE(Ranges)

static QString text(const Ranges &ranges)
{
    QStringList parts;
    for (const ByteRange &r : ranges)
        parts << QStringLiteral("%1+%2").arg(r.offset).arg(r.length);
    return parts.join(QLatin1Char(' '));
}

void tst_BlockUpdate::rangeArithmetic_data()
{
    QTest::addColumn<Ranges>("ranges");
    QTest::addColumn<Ranges>("other");
    QTest::addColumn<QString>("requests");   // requestRanges(ranges, 4096, 20000)
    QTest::addColumn<QString>("subtracted"); // subtractedRanges(ranges, other)
    QTest::addColumn<qint64>("overlap");     // overlapBytes(ranges, other)

    QTest::newRow("nothing") << Ranges() << Ranges{{0, 10}} << "" << "" << qint64(0);
    QTest::newRow("gap of one block merged, of one byte more not")
        << Ranges{{0, 4096}, {8192, 4096}, {16385, 100}} << Ranges()
        << "0+12288 16385+100" << "0+4096 8192+4096 16385+100" << qint64(0);
    QTest::newRow("a merge never makes a request longer than the longest")
        << Ranges{{0, 8192}, {12288, 8192}, {20480, 30000}} << Ranges()
        << "0+8192 12288+8192 20480+30000" << "0+8192 12288+8192 20480+30000" << qint64(0);
    QTest::newRow("merged up to the longest request")
        << Ranges{{0, 4096}, {8192, 4096}, {16384, 3616}} << Ranges() << "0+20000" << "0+4096 8192+4096 16384+3616"
        << qint64(0);
    QTest::newRow("a single long range stays whole") << Ranges{{0, 50000}} << Ranges() << "0+50000" << "0+50000" << qint64(0);
    QTest::newRow("subtracted inside, across and around")
        << Ranges{{0, 100}, {200, 100}, {400, 100}} << Ranges{{10, 20}, {50, 200}, {390, 200}}
        << "0+500" << "0+10 30+20 250+50" << qint64(20 + 50 + 50 + 100);
    QTest::newRow("other wholly before and after") << Ranges{{100, 50}} << Ranges{{0, 100}, {150, 10}}
                                                   << "100+50" << "100+50" << qint64(0);
}

void tst_BlockUpdate::rangeArithmetic()
{
    QFETCH(Ranges, ranges);
    QFETCH(Ranges, other);
    QFETCH(QString, requests);
    QFETCH(QString, subtracted);
    QFETCH(qint64, overlap);
    QCOMPARE(text(requestRanges(ranges, 4096, 20000)), requests);
    QCOMPARE(text(subtractedRanges(ranges, other)), subtracted);
    QCOMPARE(overlapBytes(ranges, other), overlap);
}

QTEST_GUILESS_MAIN(tst_BlockUpdate)
#include "tst_blockupdate.moc"
