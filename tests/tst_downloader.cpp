#include "core/net/downloader.h"
#include "core/net/httpengine.h"
#include "core/net/httpexchange.h"
#include "core/net/transfer.h"
#include "core/net/verifiedfiles.h"
#include "core/net/partfile.h"
#include "core/platform/filesync.h"
#include "core/manifest/safepath.h"
#include "support/gamefolder.h"
#include "support/httptestserver.h"
#include "support/scratchfilesystem.h"
#include "support/testutil.h"
#include "support/tracecapture.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>
#include <QSet>
#include <QPointer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>


using Response = HttpTestServer::Response;
using Request = HttpTestServer::Request;
// Needed because manifestFailure_data stores a Response in a table column and QFETCH reads it back
// through QVariant.
Q_DECLARE_METATYPE(HttpTestServer::Response)

namespace {

// Milliseconds. The QTRY macros return as soon as their condition holds, so a passing test does
// not wait this long.
constexpr int Timeout = 10000;
const QByteArray ManifestPath = "/zeph2/version.xml";
// Thirty bytes, the newline included; the 206 row of manifestFailure_data relies on that in its
// "bytes 0-29/100".
const QByteArray Manifest = "<?xml version=\"1.0\"?><Files/>\n";
const QByteArray NotFoundBody = "<h1>Not Found</h1>";

HttpTestServer::Handler serve(const QHash<QByteArray, QByteArray> &files)
{
    // The hash is captured by value, as callers pass a temporary that is gone once the server is
    // built.
    return [files](const Request &request) {
        // The keys are paths as they travel on the wire, percent-encoding included:
        // "/zeph2/Data/my%20file.pak", not the name with a space.
        if (files.contains(request.path))
            return Response::ok(files.value(request.path));
        return Response::error(404, "Not Found", NotFoundBody);
    };
}

// Runs a Downloader on a thread of its own the way the main window does (started() runs
// Connect, finished() deletes it) and records on the test's thread what it reports.
class WorkerRun
{
public:
    // The worker gets no parent, since Qt refuses to move an object with a parent to another
    // thread. Its timing and its list of verified files are set while no other thread can see it
    // yet.
    explicit WorkerRun(quint16 port, const TransferTiming &timing = TransferTiming())
        : worker(new Downloader(QStringLiteral("127.0.0.1"), port))
    {
        worker->setTiming(timing);
        worker->setVerifiedFiles(verified);
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, worker, &Downloader::Connect);
        // Deferred deletes are still carried out while a thread finishes, so the worker dies on
        // its own thread and is gone once wait() returns.
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        // With receiver as the context object the lambda is queued to the test's thread, and it
        // runs while a test waits in a QTRY macro or qWait.
        QObject::connect(worker, &Downloader::FileDownloaded, &receiver, [this](const QString &file) {
            events << QStringLiteral("downloaded:") + file;
            // The index the next progress report will get in deltas, not that of the last one
            // received.
            ticksAtLastFile = deltas.size();
        });
        QObject::connect(worker, &Downloader::FileEnded, &receiver,
                         [this](const QString &dir, const QString &file, bool whole, quint64 key) {
            // For example "Data/game.pak:failed". The FileDownloaded event above has just the file
            // name, so this list is the one that tells folders and outcomes apart.
            ended << dir + file + (whole ? QStringLiteral(":whole") : QStringLiteral(":failed"));
            endedKeys << key;
        });
        QObject::connect(worker, &Downloader::NetworkError, &receiver, [this](const QString &message, bool heavy) {
            // On failure QVERIFY leaves just this lambda: the failure is recorded and the event is
            // missing from the list.
            QVERIFY(heavy);
            events << QStringLiteral("error:") + message;
        });
        QObject::connect(worker, &Downloader::PasswordRequired, &receiver,
                         [this] { events << QStringLiteral("password"); });
        QObject::connect(worker, &Downloader::ManifestFailed, &receiver,
                         [this] { events << QStringLiteral("manifest failed"); });
        QObject::connect(worker, &Downloader::BytesDownloaded, &receiver, [this](int delta, float speed) {
            deltas << delta;
            lastSpeed = speed;
            // The speed can rise and fall between two looks by the test, so the highest value is
            // kept.
            peakSpeed = qMax(peakSpeed, speed);
        });
        // Comes last: Connect runs as soon as the thread is up, and a signal sent before its
        // connection existed would be lost.
        thread.start();
    }

    ~WorkerRun() { stop(); }

    // Ends the worker's event loop and joins the thread, after which worker is null and no more
    // requests may be posted. The destructor calls it again, which does nothing on a finished
    // thread.
    void stop()
    {
        thread.quit();
        thread.wait();
    }

    void download(const QString &dir, const QString &file)
    {
        // Posted, not called, because the Downloader must be used on its own thread. The strings
        // are captured by value and outlive the caller's.
        QMetaObject::invokeMethod(worker, [w = worker, dir, file] { w->DownloadFile(dir, file); },
                                  Qt::QueuedConnection);
    }

    static DownloadEntry entry(const QString &path, qint64 size, const QString &md5)
    {
        DownloadEntry entry;
        // "Data/game.pak" splits into "Data/" and "game.pak". Without a slash lastIndexOf gives
        // -1, so left(0) makes dir empty and the whole path becomes the file name.
        entry.dir = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
        entry.file = path.mid(entry.dir.size());
        // A size of -1 becomes 0 with sizeKnown false, which keeps "not listed" apart from a file
        // listed as empty.
        entry.size = qMax<qint64>(size, 0);
        entry.sizeKnown = size >= 0;
        entry.md5 = md5;
        return entry;
    }

    // size -1: the manifest gives none; md5 empty: none either. The requests are asked with
    // the keys firstKey, firstKey + 1, ...
    void fetch(const QString &path, qint64 size, const QString &md5 = QString(), int times = 1,
               quint64 firstKey = 0)
    {
        const DownloadEntry e = entry(path, size, md5);
        // In one go on the worker, so that the later requests find the first one in flight.
        QMetaObject::invokeMethod(worker, [w = worker, e, times, firstKey] {
            for (int i = 0; i < times; ++i) {
                DownloadEntry asked = e;
                // Without a firstKey each copy keeps key 0. With firstKey 7 and two copies the
                // keys are 7 and 8.
                asked.key = firstKey ? firstKey + quint64(i) : 0;
                w->Fetch(asked);
            }
        }, Qt::QueuedConnection);
    }

    void login(const QString &password)
    {
        QMetaObject::invokeMethod(worker, [w = worker, password] { w->Login(password); },
                                  Qt::QueuedConnection);
    }

    // Sums the deltas from index tick on. Take deltas.size() before an action to measure that
    // action alone; 0 gives the total of the run.
    qint64 bytesReportedSince(int tick) const
    {
        qint64 sum = 0;
        for (int i = tick; i < deltas.size(); ++i)
            sum += deltas[i];
        return sum;
    }

    // Shared with the worker, so a test can look up what was recorded.
    std::shared_ptr<VerifiedFiles> verified = std::make_shared<VerifiedFiles>();
    // Lives on the test's thread and has no other job than to make the signal connections queue
    // there.
    QObject receiver;
    QThread thread;
    // Turns null when the worker is deleted on its thread, which is how
    // stopsCleanlyWithTransferInFlight knows that it is gone.
    QPointer<Downloader> worker;
    QStringList events;
    QStringList ended;
    QList<quint64> endedKeys; // of the ends in ended
    QList<int> deltas;
    // Still -1 while no file has been reported.
    int ticksAtLastFile = -1;
    float lastSpeed = -1;
    float peakSpeed = 0;
};

}

class tst_Downloader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void errorMessage_data();
    void errorMessage();
    void fetchesManifestIntoGameFolder();
    void downloadsIntoGameFolder_data();
    void downloadsIntoGameFolder();
    void passwordDemandWaitsForLogin();
    void reportsProgressWhileIdle();
    void reportsBytesAsTheyArrive();
    void transferFaults_data();
    void transferFaults();
    void answerNeverWholeIsAskedOnceInTheNextPass();
    void plantedLinkInPartFilePlace_data();
    void plantedLinkInPartFilePlace();
    void fileAskedForTwiceIsFetchedOnce();
    void namesOfOneFileShareOneTransfer();
    void filesFinishingTogetherReplaceOnlyVerifiedTargets();
    void targetReplacedOnlyOnceOnTheDisk_data();
    void targetReplacedOnlyOnceOnTheDisk();
    void fullDiskKeepsNoPartFile();
    void passwordOnAGameFileDropsEveryTransfer();
    void runsSixAtOnceInTheOrderAsked();
    void queuedRequestIsNotGivenUpWhileItWaits();
    void manifestFailure_data();
    void manifestFailure();
    void stopsCleanlyWithTransferInFlight();

private:
    std::unique_ptr<GameFolder> game;
    std::unique_ptr<TraceCapture> trace;
};

void tst_Downloader::initTestCase()
{
    // The worker writes its trace lines from its own thread.
    trace = std::make_unique<TraceCapture>();
}

void tst_Downloader::init()
{
    game = std::make_unique<GameFolder>();
    QVERIFY(game->isValid());
    trace->clear();
}

void tst_Downloader::cleanup()
{
    game.reset();
}

// The codes are values of QNetworkReply::NetworkError. The rows sit at the edges of the groups: 4
// is a networking error but 5 counts as a server error, 101 and 199 both belong to the proxy, and
// 204 has a text of its own among the 2xx codes. A number outside the known groups, such as -1,
// gets the server text.
void tst_Downloader::errorMessage_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("no error") << 0 << QString();
    QTest::newRow("connection refused") << 1 << "Networking error (1)";
    QTest::newRow("time-out") << 4 << "Networking error (4)";
    QTest::newRow("cancelled") << 5 << "Server error (5)";
    QTest::newRow("proxy refused") << 101 << "Proxy error (101)";
    QTest::newRow("proxy authentication") << 105 << "Proxy error (105)";
    QTest::newRow("unknown proxy error") << 199 << "Proxy error (199)";
    QTest::newRow("access denied") << 201 << "Server error (201)";
    QTest::newRow("not found") << 203 << "Server error (203)";
    QTest::newRow("authentication") << 204 << "Password required";
    QTest::newRow("internal server error") << 401 << "Server error (401)";
    QTest::newRow("negative") << -1 << "Server error (-1)";
}

// The code travels as an int because values such as -1 have no enumerator; the cast also lets them
// through.
void tst_Downloader::errorMessage()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    QCOMPARE(Downloader::errorMessage(QNetworkReply::NetworkError(code)), message);
}

void tst_Downloader::fetchesManifestIntoGameFolder()
{
    // Longer than the new manifest: nothing of the old one may survive.
    QVERIFY(TestUtil::writeFile(QStringLiteral("version.xml"), QByteArray(4096, 'x')));
    HttpTestServer server(serve({{ManifestPath, Manifest}}));
    WorkerRun run(server.port());

    QTRY_COMPARE_WITH_TIMEOUT(run.events, QStringList{"downloaded:version.xml"}, Timeout);
    QCOMPARE(TestUtil::readFile(QStringLiteral("version.xml")), Manifest);
    QCOMPARE(server.requestedPaths(), QList<QByteArray>{ManifestPath});
    QCOMPARE(server.requests().first().method, QByteArray("GET"));
    QVERIFY(server.requests().first().header("Authorization").isEmpty());
    QCOMPARE(trace->lines().mid(0, 3),
             (QStringList{"Downloader::Connect", "Downloader::Login",
                          "Downloader::DownloadFile " + server.url(QString::fromLatin1(ManifestPath)).toString()}));
}

// Each row pairs a folder and a name with the exact path the server must see. An empty oldContent
// means the target does not exist beforehand.
void tst_Downloader::downloadsIntoGameFolder_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("wirePath");
    QTest::addColumn<QByteArray>("oldContent");

    QTest::newRow("top level, old file replaced")
        << "" << "Main.exe" << QByteArray("/zeph2/Main.exe") << QByteArray(10000, 'o');
    QTest::newRow("two folders down") << "a/b/" << "name" << QByteArray("/zeph2/a/b/name") << QByteArray();
    QTest::newRow("space in name")
        << "Data/" << "my file.pak" << QByteArray("/zeph2/Data/my%20file.pak") << QByteArray();
    // A bare "#" would start a URL fragment and a bare "%" an escape, so both must be encoded:
    // "100%#1.txt" is asked for as "100%25%231.txt".
    QTest::newRow("reserved characters")
        << "" << "100%#1.txt" << QByteArray("/zeph2/100%25%231.txt") << QByteArray();
    // Each byte of the UTF-8 form is escaped, so one accented letter can become three escapes.
    QTest::newRow("non-ASCII") << "Dữ liệu/" << "ảnh.png"
                               << QByteArray("/zeph2/D%E1%BB%AF%20li%E1%BB%87u/%E1%BA%A3nh.png")
                               << QByteArray("old");
    QTest::newRow("manifest name in a sub-folder")
        << "sub/" << "version.xml" << QByteArray("/zeph2/sub/version.xml") << QByteArray();
    // No room for the part file's suffix: its part file takes a short name.
    const QString longName = QString(246, QLatin1Char('n')) + QStringLiteral(".pak");
    QTest::newRow("name of 250 bytes")
        << "Data/" << longName << "/zeph2/Data/" + longName.toLatin1() << QByteArray("old");
}

void tst_Downloader::downloadsIntoGameFolder()
{
    QFETCH(QString, dir);
    QFETCH(QString, file);
    QFETCH(QByteArray, wirePath);
    QFETCH(QByteArray, oldContent);
    // In rows without old content the folder is missing too, so "a/b/" must be created by the
    // download.
    if (!oldContent.isEmpty())
        QVERIFY(TestUtil::writeFile(dir + file, oldContent));
    const QByteArray body = "new content";
    HttpTestServer server(serve({{ManifestPath, Manifest}, {wirePath, body}}));
    WorkerRun run(server.port());
    // Waits for the manifest, so that the file's event comes second and its request is the last
    // one logged.
    QTRY_COMPARE_WITH_TIMEOUT(run.events.size(), 1, Timeout);

    run.download(dir, file);
    QTRY_COMPARE_WITH_TIMEOUT(run.events, (QStringList{"downloaded:version.xml", "downloaded:" + file}),
                              Timeout);
    QCOMPARE(server.requestedPaths().last(), wirePath);
    QCOMPARE(TestUtil::readFile(dir + file), body);
}

void tst_Downloader::passwordDemandWaitsForLogin()
{
    const QString password = QStringLiteral("s3cret");
    const QByteArray credentials = "Basic " + QByteArray("anonymous:s3cret").toBase64();
    HttpTestServer server([&](const Request &request) {
        if (request.header("Authorization") == credentials)
            return Response::ok(Manifest);
        return Response::authenticationRequired("zeph2");
    });
    WorkerRun run(server.port());
    const QStringList demand{"error:Password required", "password"};
    QTRY_COMPARE_WITH_TIMEOUT(run.events, demand, Timeout);
    QVERIFY(server.requests().first().header("Authorization").isEmpty());

    // Nothing more comes while the worker waits, though progress reports go on.
    const int ticks = run.deltas.size();
    QTRY_VERIFY_WITH_TIMEOUT(run.deltas.size() >= ticks + 3, Timeout);
    QCOMPARE(run.events, demand);

    run.login(QStringLiteral("wrong"));
    QTRY_COMPARE_WITH_TIMEOUT(run.events, demand + demand, Timeout);

    run.peakSpeed = 0;
    run.login(password);
    QTRY_COMPARE_WITH_TIMEOUT(run.events, demand + demand + QStringList{"downloaded:version.xml"}, Timeout);
    QCOMPARE(server.requests().last().path, ManifestPath);
    QCOMPARE(server.requests().last().header("Authorization"), credentials);
    QCOMPARE(TestUtil::readFile(QStringLiteral("version.xml")), Manifest);

    // Speed sampling runs again: the manifest's bytes show, and then the speed falls back to 0.
    QTRY_VERIFY_WITH_TIMEOUT(run.peakSpeed > 0, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(run.lastSpeed, 0.0f, Timeout);

    for (const QString &line : trace->lines()) {
        QVERIFY2(!line.contains(password) && !line.contains(QLatin1String(credentials.mid(6))),
                 qPrintable(line));
    }
    QStringList order;
    for (const QString &line : trace->lines())
        order << line.section(QLatin1Char(' '), 0, 0);
    const QStringList refused{"Downloader::Login", "Downloader::DownloadFile", "Downloader::FileError",
                              "Downloader::FileFinished"};
    const QStringList accepted{"Downloader::Login", "Downloader::DownloadFile", "Downloader::FileFinished"};
    QCOMPARE(order, QStringList{"Downloader::Connect"} + refused + refused + accepted);
}

void tst_Downloader::reportsProgressWhileIdle()
{
    HttpTestServer server(serve({{ManifestPath, Manifest}}));
    WorkerRun run(server.port());
    QTRY_COMPARE_WITH_TIMEOUT(run.events.size(), 1, Timeout);

    const int idleFrom = run.ticksAtLastFile + 1; // the next report may carry the file's last bytes
    QTRY_VERIFY_WITH_TIMEOUT(run.deltas.size() >= idleFrom + 5, Timeout);
    const QList<int> idle = run.deltas.mid(idleFrom);
    // Reports must keep coming while nothing is transferred, and with a delta of 0: the count of
    // zeros has to equal the number of reports.
    QCOMPARE(idle.count(0), idle.size());
}

void tst_Downloader::reportsBytesAsTheyArrive()
{
    // More than one read buffer's worth, and the transfer stays open.
    const QByteArray arrived(300000, 'b');
    HttpTestServer server([&](const Request &request) {
        if (request.path == ManifestPath)
            return Response::ok(Manifest);
        // Sends 300000 of an announced 1000000 bytes and then keeps the connection open.
        return Response::partial(arrived, 1000000, HttpTestServer::Delivery::Hold);
    });
    // Uses the default timing: the 400 ms stall clock of quickTiming() could give up on the held
    // transfer while the test still looks at it.
    WorkerRun run(server.port());
    QTRY_COMPARE_WITH_TIMEOUT(run.events.size(), 1, Timeout);
    // The manifest's bytes must be fully reported first, or a late report of them would be counted
    // for big.bin after from.
    QTRY_COMPARE_WITH_TIMEOUT(run.bytesReportedSince(0), qint64(Manifest.size()), Timeout);
    const int from = run.deltas.size();
    run.download(QString(), QStringLiteral("big.bin"));

    // The bytes may be spread over several reports, so their sum is compared and not a single
    // delta.
    QTRY_COMPARE_WITH_TIMEOUT(run.bytesReportedSince(from), qint64(arrived.size()), Timeout);
    // Held apart until the answer is whole.
    QCOMPARE(QFileInfo(QStringLiteral("big.bin.pellwick-part")).size(), qint64(arrived.size()));
    QVERIFY(!QFile::exists(QStringLiteral("big.bin")));
    QTRY_VERIFY_WITH_TIMEOUT(run.peakSpeed > 0, Timeout);
    // Still just the manifest's event: an open transfer reports bytes but no result.
    QCOMPARE(run.events.size(), 1);
}

namespace {

enum class Step {
    Whole, HalfThenHold, HalfThenClose, HalfThenDrop, RangeRight, RangeWrongStart, NotFound, ServerError,
    Redirect, Endless, GzipBomb, Trickle, Silent, ChangedFile, Compressed, ErrorTrickle, GzipCut,
    DeflatePastLength, OverByOneThenHold, RangeRightThenClosed, SignInPage, EmptyBody, Chunked, ChunkedCut, Unsized,
    WholeOfRestLength, RangeLaterStart, RangeShort, RangeLastQuarter,
};

const QByteArray OldCopy = "the copy the player has";
// The quotes belong to the value: HTTP entity tags are quoted, and If-Range must send the tag back
// unchanged.
const QByteArray ETagV1 = "\"v1\"";

// Makes 4000 bytes that differ at every position between two seeds and repeat after 251. Bytes
// joined at a wrong offset, such as 100 too early, therefore do not match the file.
QByteArray content(char seed)
{
    QByteArray bytes(4000, 0);
    // The product and remainder are taken before the seed is added: with seed 'a' (97), i = 36
    // gives 252 % 251 = 1 and so the byte 98.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(seed + i * 7 % 251);
    return bytes;
}

// A gzip member that inflates to 8 MiB; its trailer is never reached. Built once: building it
// takes longer than the stall clock.
QByteArray gzipBomb()
{
    static QByteArray bomb;
    if (!bomb.isEmpty())
        return bomb;
    const QByteArray zlib = qCompress(QByteArray(8 * 1024 * 1024, '\0'), 9);
    // qCompress puts a 4-byte length before a zlib stream, which has a 2-byte header and a 4-byte
    // checksum. Dropping 6 bytes in front and 4 behind leaves the raw deflate data that a gzip
    // member needs.
    const QByteArray deflate = zlib.mid(4 + 2, zlib.size() - 4 - 2 - 4);
    // A ten-byte gzip header, the deflate data, and eight zero bytes in place of the checksum and
    // length.
    bomb = QByteArray::fromHex("1f8b0800000000000003") + deflate + QByteArray(8, '\0');
    return bomb;
}

// A gzip member of data; its trailer is left zero, as no row reads that far.
QByteArray gzipOf(const QByteArray &data)
{
    const QByteArray zlib = qCompress(data, 9);
    // The same reframing as in gzipBomb(): zlib's wrapping comes off and gzip's goes on.
    return QByteArray::fromHex("1f8b0800000000000003") + zlib.mid(4 + 2, zlib.size() - 4 - 2 - 4)
           + QByteArray(8, '\0');
}

// Bytes that do not compress: their gzip form is longer than they are.
QByteArray noise()
{
    // The fixed seed gives the same bytes on each call, so repeated requests for a cut gzip answer
    // receive the same stream.
    QRandomGenerator random(7);
    QByteArray bytes(4000, 0);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(random.bounded(256));
    return bytes;
}

Response answer(Step step, const QByteArray &body)
{
    const QByteArray half = body.left(body.size() / 2);
    Response r = Response::ok(body);
    switch (step) {
    case Step::Whole:
        break;
    case Step::HalfThenHold:
        r = Response::partial(half, body.size(), HttpTestServer::Delivery::Hold);
        break;
    case Step::HalfThenClose:
        r = Response::partial(half, body.size(), HttpTestServer::Delivery::Close);
        break;
    case Step::HalfThenDrop:
        r = Response::partial(half, body.size(), HttpTestServer::Delivery::Reset);
        break;
    case Step::RangeRightThenClosed: // the right start, no length, a quarter of the file, closed
        r = Response::error(206, "Partial Content", body.mid(half.size(), body.size() / 4));
        r.headers.append(qMakePair(QByteArray("Content-Range"),
                                   "bytes " + QByteArray::number(half.size()) + '-' + QByteArray::number(body.size() - 1)
                                       + '/' + QByteArray::number(body.size())));
        r.delivery = HttpTestServer::Delivery::Unsized;
        break;
    case Step::WholeOfRestLength: // a 200 as long as the rest asked for: the whole of something else
        r = Response::ok(body.mid(half.size()));
        break;
    case Step::RangeShort: // the asked range in its Content-Range, a quarter of the file in its body and length
        r = Response::error(206, "Partial Content", body.mid(half.size(), body.size() / 4));
        r.headers.append(qMakePair(QByteArray("Content-Range"),
                                   "bytes " + QByteArray::number(half.size()) + '-' + QByteArray::number(body.size() - 1)
                                       + '/' + QByteArray::number(body.size())));
        break;
    case Step::RangeRight:
    case Step::RangeWrongStart:
    case Step::RangeLaterStart:
    case Step::RangeLastQuarter: {
        const qint64 from = step == Step::RangeRight         ? half.size()
                            : step == Step::RangeWrongStart  ? half.size() - 100
                            : step == Step::RangeLaterStart  ? half.size() + 100
                                                             : body.size() * 3 / 4;
        r = Response::error(206, "Partial Content", body.mid(int(from)));
        r.headers.append(qMakePair(QByteArray("Content-Range"),
                                   "bytes " + QByteArray::number(from) + '-' + QByteArray::number(body.size() - 1)
                                       + '/' + QByteArray::number(body.size())));
        break;
    }
    case Step::NotFound:
        return Response::error(404, "Not Found", NotFoundBody);
    case Step::ServerError:
        return Response::error(500, "Internal Server Error", "oops");
    case Step::Redirect:
        r = Response::error(302, "Found", "moved");
        r.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere/game.pak")));
        return r;
    case Step::Endless:
        r.delivery = HttpTestServer::Delivery::Endless;
        return r;
    case Step::GzipBomb:
        r = Response::ok(gzipBomb());
        r.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        return r;
    case Step::Trickle:
        r.delivery = HttpTestServer::Delivery::Trickle;
        r.trickleMs = 50;
        break;
    case Step::Silent:
        return Response::stall();
    case Step::Compressed: // the zlib form of "deflate", as most servers send it
        r = Response::ok(qCompress(body).mid(4));
        r.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("deflate")));
        return r;
    case Step::ErrorTrickle: // under the stall clock, far below the slow rule
        r = Response::error(503, "Service Unavailable", QByteArray(1000, 'e'));
        r.contentLength = 1000000;
        r.delivery = HttpTestServer::Delivery::Trickle;
        r.trickleMs = 300;
        return r;
    case Step::GzipCut: { // the length sent is the length announced, but the stream stops early
        const QByteArray packed = gzipOf(noise());
        r = Response::ok(packed.left(packed.size() * 3 / 4));
        r.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        return r;
    }
    case Step::DeflatePastLength: // a whole, sound stream, far larger than the length announced
        r = Response::ok(qCompress(QByteArray(body.size(), '\0')).mid(4));
        r.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("deflate")));
        return r;
    case Step::OverByOneThenHold:
        r = Response::partial(body + 'x', body.size() * 2, HttpTestServer::Delivery::Hold);
        break;
    case Step::SignInPage: // a portal's page, as long as the file
        r = Response::ok(QByteArray("<html><body>Sign in</body></html>").leftJustified(body.size(), ' '));
        r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html")));
        break;
    case Step::EmptyBody:
        r = Response::ok(QByteArray());
        break;
    case Step::Chunked:
        r.delivery = HttpTestServer::Delivery::Chunked;
        break;
    case Step::ChunkedCut:
        r.delivery = HttpTestServer::Delivery::ChunkedCut;
        break;
    case Step::Unsized:
        r.delivery = HttpTestServer::Delivery::Unsized;
        break;
    case Step::ChangedFile:
        r = Response::ok(content('v'));
        r.headers.append(qMakePair(QByteArray("ETag"), QByteArray("\"v2\"")));
        return r;
    }
    r.headers.append(qMakePair(QByteArray("ETag"), ETagV1));
    return r;
}

// Short clocks so that the rules show within a test's patience.
TransferTiming quickTiming()
{
    TransferTiming timing;
    // Answers that pause on purpose stay below this: Trickle waits 50 ms and ErrorTrickle 300 ms.
    timing.stallMs = 400;
    timing.rateWindowMs = 1500;
    return timing;
}

}

// Lets a table column hold a list of steps. The macro specialises a Qt template, so it must stand
// outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<Step>)

static QString md5Of(const QByteArray &bytes)
{
    // Lowercase hex, the form in which the tests pass digests to the Downloader.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

void tst_Downloader::transferFaults_data()
{
    QTest::addColumn<QList<Step>>("steps"); // the answer to each request in turn; the last repeats
    QTest::addColumn<QString>("listed"); // what the manifest gives: "size", "md5", both or nothing
    QTest::addColumn<bool>("whole"); // the answer arrived complete (its bytes may still be refused)
    QTest::addColumn<QByteArray>("result"); // what the target holds afterwards
    QTest::addColumn<int>("requests");
    QTest::addColumn<QByteArray>("secondRange"); // "*": not checked
    QTest::addColumn<bool>("partLeft"); // a part file stays for the next pass

    const QByteArray fresh = content('a');
    const QByteArray changed = content('v');
    const QByteArray rest = "bytes=2000-";
    const QString L = QStringLiteral("size md5");
    QTest::newRow("404 keeps the old copy") << QList<Step>{Step::NotFound} << L << false << OldCopy << 1 << QByteArray() << false;
    QTest::newRow("500 keeps the old copy") << QList<Step>{Step::ServerError} << L << false << OldCopy << 1 << QByteArray() << false;
    QTest::newRow("302 keeps the old copy") << QList<Step>{Step::Redirect} << L << false << OldCopy << 1 << QByteArray() << false;
    QTest::newRow("short body again and again")
        << QList<Step>{Step::HalfThenClose} << L << false << OldCopy << 4 << rest << true;
    QTest::newRow("dropped mid-body, then the rest")
        << QList<Step>{Step::HalfThenDrop, Step::RangeRight} << L << true << fresh << 2 << rest << false;
    QTest::newRow("stall, then 206 from the right place")
        << QList<Step>{Step::HalfThenHold, Step::RangeRight} << L << true << fresh << 2 << rest << false;
    QTest::newRow("stall, then 206 from another place")
        << QList<Step>{Step::HalfThenHold, Step::RangeWrongStart, Step::Whole} << L << true << fresh << 3 << rest << false;
    QTest::newRow("stall, then 200 to the Range request")
        << QList<Step>{Step::HalfThenHold, Step::Whole} << L << true << fresh << 2 << rest << false;
    // A 200 is the whole file even when it is as long as the rest asked for: never appended.
    QTest::newRow("stall, then 200 of the rest's length to the Range request")
        << QList<Step>{Step::HalfThenHold, Step::WholeOfRestLength} << L << true << OldCopy << 2 << rest << false;
    QTest::newRow("stall, then 200 of the rest's length, nothing listed")
        << QList<Step>{Step::HalfThenHold, Step::WholeOfRestLength} << QString() << true << fresh.mid(2000) << 2 << rest
        << false;
    QTest::newRow("stall, then 206 from a later place with the asked end")
        << QList<Step>{Step::HalfThenHold, Step::RangeLaterStart, Step::Whole} << L << true << fresh << 3 << rest << false;
    // A 206 that ends before the end its Content-Range names was cut, whatever its length says:
    // the next request continues where its bytes stopped.
    QTest::newRow("stall, then 206 ending short of its range, then the rest")
        << QList<Step>{Step::HalfThenHold, Step::RangeShort, Step::RangeLastQuarter} << L << true << fresh << 3 << rest
        << false;
    QTest::newRow("stall, then 206 ending short of its range, nothing listed")
        << QList<Step>{Step::HalfThenHold, Step::RangeShort, Step::RangeLastQuarter} << QString() << true << fresh << 3
        << rest << false;
    QTest::newRow("stall, then the file changed on the server")
        << QList<Step>{Step::HalfThenHold, Step::ChangedFile} << L << true << changed << 2 << rest << false;
    QTest::newRow("accepted, never a byte, then whole")
        << QList<Step>{Step::Silent, Step::Whole} << L << true << fresh << 2 << QByteArray() << false;
    QTest::newRow("compressed answer") << QList<Step>{Step::Compressed} << L << true << fresh << 1 << QByteArray() << false;
    QTest::newRow("endless body") << QList<Step>{Step::Endless} << L << false << OldCopy << 1 << QByteArray() << false;
    QTest::newRow("gzip bomb") << QList<Step>{Step::GzipBomb} << L << false << OldCopy << 1 << QByteArray() << false;
    QTest::newRow("trickle") << QList<Step>{Step::Trickle} << L << false << OldCopy << 1 << QByteArray() << true;
    QTest::newRow("503 trickling its error page")
        << QList<Step>{Step::ErrorTrickle} << L << false << OldCopy << 1 << QByteArray() << false;
    QTest::newRow("gzip cut short, length as sent")
        << QList<Step>{Step::GzipCut} << QString() << false << OldCopy << 4 << QByteArray("*") << true;
    QTest::newRow("compressed past its Content-Length")
        << QList<Step>{Step::DeflatePastLength} << QString() << false << OldCopy << 1 << QByteArray() << false;
    QTest::newRow("one byte more than the listed size")
        << QList<Step>{Step::OverByOneThenHold} << L << false << OldCopy << 1 << QByteArray() << false;
    QTest::newRow("sign-in page of the file's length")
        << QList<Step>{Step::SignInPage} << L << true << OldCopy << 1 << QByteArray() << false;
    QTest::newRow("Content-Length 0, md5 listed")
        << QList<Step>{Step::EmptyBody} << QStringLiteral("md5") << true << OldCopy << 1 << QByteArray() << false;
    QTest::newRow("chunked, nothing listed")
        << QList<Step>{Step::Chunked} << QString() << true << fresh << 1 << QByteArray() << false;
    QTest::newRow("chunked without its last chunk")
        << QList<Step>{Step::ChunkedCut} << QString() << false << OldCopy << 4 << rest << true;
    QTest::newRow("chunked cut, then a rest without a length cut")
        << QList<Step>{Step::ChunkedCut, Step::RangeRightThenClosed, Step::Whole} << QString() << true << fresh << 3
        << rest << false;
    QTest::newRow("no length, connection closed")
        << QList<Step>{Step::Unsized} << QString() << false << OldCopy << 4 << QByteArray("bytes=4000-") << true;
    // Every byte each time, but a body that ends with its connection is never known whole;
    // fetching it again from its first byte is no progress, so the pass ends.
    QTest::newRow("every byte without a length, again and again")
        << QList<Step>{Step::Unsized} << L << false << OldCopy << 4 << QByteArray() << true;
}

void tst_Downloader::transferFaults()
{
    QFETCH(QList<Step>, steps);
    QFETCH(QString, listed);
    QFETCH(bool, whole);
    QFETCH(QByteArray, result);
    QFETCH(int, requests);
    QFETCH(QByteArray, secondRange);
    QFETCH(bool, partLeft);
    const QString path = QStringLiteral("Data/game.pak");
    QVERIFY(TestUtil::writeFile(path, OldCopy));
    const QByteArray fresh = content('a');
    if (steps.contains(Step::GzipBomb))
        gzipBomb();
    int answered = 0;
    HttpTestServer server([&](const Request &request) {
        if (request.path == ManifestPath)
            return Response::ok(Manifest);
        return answer(steps.value(answered++, steps.last()), fresh);
    });
    WorkerRun run(server.port(), quickTiming());
    QTRY_COMPARE_WITH_TIMEOUT(run.events.size(), 1, Timeout);

    run.fetch(path, listed.contains(QLatin1String("size")) ? fresh.size() : -1,
              listed.contains(QLatin1String("md5")) ? md5Of(result != OldCopy ? result : fresh) : QString());
    // One request too many is a failure at once, not after the patience runs out.
    QTRY_VERIFY_WITH_TIMEOUT(!run.ended.isEmpty() || server.requests().size() - 1 > requests, Timeout);
    QCOMPARE(server.requests().size() - 1, requests);
    QTRY_COMPARE_WITH_TIMEOUT(run.ended, QStringList{path + (whole ? ":whole" : ":failed")}, Timeout);
    QCOMPARE(run.events.last(), QStringLiteral("downloaded:game.pak"));
    QCOMPARE(TestUtil::readFile(path), result);
    const QList<Request> log = server.requests().mid(1);
    QVERIFY(log.first().header("Accept-Encoding").contains("gzip"));
    QVERIFY(log.first().header("Range").isEmpty());
    if (requests > 1) {
        if (secondRange != "*")
            QCOMPARE(log.at(1).header("Range"), secondRange);
        if (!secondRange.isEmpty() && secondRange != "*") {
            QCOMPARE(log.at(1).header("If-Range"), ETagV1);
            QCOMPARE(log.at(1).header("Accept-Encoding"), QByteArray("identity"));
        }
        // An answer that ended as announced leaves its connection open for the next.
        QVERIFY(log.at(1).connection != log.at(0).connection || steps.first() == Step::NotFound
                || steps.first() == Step::GzipCut);
    }
    QCOMPARE(QFile::exists(path + QStringLiteral(".pellwick-part")), partLeft);
    QCOMPARE(trace->warnings(), QStringList());
}

// The part file the first pass kept holds every byte of an answer that is never known whole
// (no length, ended with its connection): the next pass's request from the first byte brings
// nothing new and ends the transfer at once. A right answer with a length, later, still puts
// the file in place.
void tst_Downloader::answerNeverWholeIsAskedOnceInTheNextPass()
{
    const QString path = QStringLiteral("Data/game.pak");
    QVERIFY(TestUtil::writeFile(path, OldCopy));
    const QByteArray fresh = content('u');
    bool sized = false;
    HttpTestServer server([&](const Request &request) {
        if (request.path == ManifestPath)
            return Response::ok(Manifest);
        Response r = Response::ok(fresh);
        if (!sized)
            r.delivery = HttpTestServer::Delivery::Unsized;
        return r;
    });
    WorkerRun run(server.port(), quickTiming());
    QTRY_COMPARE_WITH_TIMEOUT(run.events.size(), 1, Timeout);
    const QString failed = path + QStringLiteral(":failed");
    run.fetch(path, fresh.size(), md5Of(fresh));
    QTRY_COMPARE_WITH_TIMEOUT(run.ended, QStringList{failed}, Timeout);
    QCOMPARE(server.requests().size() - 1, 4);
    run.fetch(path, fresh.size(), md5Of(fresh));
    QTRY_COMPARE_WITH_TIMEOUT(run.ended, (QStringList{failed, failed}), Timeout);
    QCOMPARE(server.requests().size() - 1, 5);
    QCOMPARE(TestUtil::readFile(path), OldCopy);
    sized = true;
    run.fetch(path, fresh.size(), md5Of(fresh));
    QTRY_COMPARE_WITH_TIMEOUT(run.ended.size(), 3, Timeout);
    QCOMPARE(run.ended.last(), path + QStringLiteral(":whole"));
    QCOMPARE(server.requests().size() - 1, 6);
    QCOMPARE(TestUtil::readFile(path), fresh);
    QVERIFY(!QFile::exists(path + QStringLiteral(".pellwick-part")));
}

void tst_Downloader::plantedLinkInPartFilePlace_data()
{
    QTest::addColumn<bool>("dangling");
    QTest::newRow("to a file outside the game folder") << false;
    QTest::newRow("to a name outside that does not exist") << true;
}

// A link in the part file's place is removed, never written through: neither the file it
// points to nor the target ends up anything but what it was or the listed bytes.
void tst_Downloader::plantedLinkInPartFilePlace()
{
    QFETCH(bool, dangling);
    QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("victim"));
    const QByteArray victimBytes = "someone else's file";
    if (!dangling)
        QVERIFY(TestUtil::writeFile(victim, victimBytes));
    const QString path = QStringLiteral("Data/game.pak");
    QVERIFY(TestUtil::writeFile(path, OldCopy));
    QVERIFY(QFile::link(victim, PartFile::pathFor(path)));
    const QByteArray fresh = content('l');
    HttpTestServer server([&](const Request &request) {
        if (request.path == ManifestPath)
            return Response::ok(Manifest);
        return Response::ok(fresh);
    });
    WorkerRun run(server.port(), quickTiming());
    QTRY_COMPARE_WITH_TIMEOUT(run.events.size(), 1, Timeout);
    run.fetch(path, fresh.size(), md5Of(fresh));
    QTRY_COMPARE_WITH_TIMEOUT(run.ended, QStringList{path + QStringLiteral(":whole")}, Timeout);
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(TestUtil::readFile(path), fresh);
    QCOMPARE(QFileInfo::exists(victim), !dangling);
    if (!dangling)
        QCOMPARE(TestUtil::readFile(victim), victimBytes);
    QVERIFY(!QFileInfo(PartFile::pathFor(path)).isSymLink());
    QVERIFY(!QFileInfo::exists(PartFile::pathFor(path)));
}

// Files that finish together are put on the disk together before they replace their targets;
// a file whose bytes are not the listed ones never replaces its target, whichever files share
// its flush, and no part file is left behind.
void tst_Downloader::filesFinishingTogetherReplaceOnlyVerifiedTargets()
{
    constexpr int Files = 40;
    const int wrongListed = 13; // the manifest's digest is not the server's file
    const int wrongServed = 21; // the server answers other bytes of the right length
    QHash<QByteArray, QByteArray> served;
    QStringList paths;
    for (int i = 0; i < Files; ++i) {
        paths << QStringLiteral("Data/f%1.pak").arg(i);
        QVERIFY(TestUtil::writeFile(paths.last(), OldCopy));
        served.insert("/zeph2/" + paths.last().toLatin1(), content(char(i == wrongServed ? 'x' : i)));
    }
    served.insert(ManifestPath, Manifest);
    HttpTestServer server(serve(served));
    WorkerRun run(server.port(), quickTiming());
    QTRY_COMPARE_WITH_TIMEOUT(run.events.size(), 1, Timeout);
    for (int i = 0; i < Files; ++i) {
        const QByteArray listed = content(char(i == wrongListed ? 'y' : i));
        run.fetch(paths.at(i), listed.size(), md5Of(listed));
    }
    QTRY_VERIFY_WITH_TIMEOUT(run.ended.size() == Files || server.requests().size() > 1 + Files, Timeout);
    QCOMPARE(server.requests().size(), 1 + Files);
    QCOMPARE(run.ended.size(), Files);
    for (int i = 0; i < Files; ++i) {
        QVERIFY2(run.ended.contains(paths.at(i) + QStringLiteral(":whole")), qPrintable(paths.at(i)));
        const bool verified = i != wrongListed && i != wrongServed;
        QCOMPARE(TestUtil::readFile(paths.at(i)), verified ? content(char(i)) : OldCopy);
        QVERIFY(!QFile::exists(PartFile::pathFor(paths.at(i))));
        // Only bytes checked against the manifest are recorded, with the stat they have now.
        VerifiedFiles::Entry recorded;
        QCOMPARE(run.verified->lookup(paths.at(i), Platform::statFile(paths.at(i)), &recorded), verified);
        if (verified)
            QCOMPARE(recorded.md5, md5Of(content(char(i))));
    }
    QCOMPARE(run.verified->size(), Files - 2);
    QCOMPARE(trace->warnings(), QStringList());
}

// A file the manifest lists twice: one transfer, and both requests are answered.
// The durable replace: the whole answer, its digest, its flush, and only then the rename. Every
// flush is watched on the thread that flushes: the target still holds the player's copy when
// the new bytes are flushed, and a flush the disk refuses leaves the target as it was.
void tst_Downloader::targetReplacedOnlyOnceOnTheDisk_data()
{
    QTest::addColumn<bool>("flushes"); // the disk takes the flush
    QTest::addColumn<bool>("alone");   // a transfer without the worker's flush queue flushes itself
    QTest::newRow("flushed, then renamed") << true << false;
    QTest::newRow("flush refused: the target stays") << false << false;
    QTest::newRow("on its own: flushed, then renamed") << true << true;
    QTest::newRow("on its own: flush refused, the target stays") << false << true;
}

void tst_Downloader::targetReplacedOnlyOnceOnTheDisk()
{
    QFETCH(bool, flushes);
    QFETCH(bool, alone);
    const QString path = QStringLiteral("Data/game.pak");
    const QString target = QDir::current().absoluteFilePath(path);
    QVERIFY(TestUtil::writeFile(path, OldCopy));
    const QByteArray fresh = content('a');
    HttpTestServer server(serve({{ManifestPath, Manifest}, {"/zeph2/" + path.toLatin1(), fresh}}));
    QMutex seenLock;
    QList<QByteArray> targets; // what the target held as each file was flushed
    Platform::setFlushObserver([&](const QString &) {
        const QByteArray held = TestUtil::readFile(target);
        QMutexLocker lock(&seenLock);
        targets << held;
        return flushes;
    });
    const auto removeObserver = qScopeGuard([] { Platform::setFlushObserver({}); });
    VerifiedFiles::Entry recorded;
    bool onRecord = false; // the file is on the record of checked files
    if (alone) {
        VerifiedFiles verified;
        HttpEngine engine;
        Transfer::Target what;
        what.file = path;
        what.url = server.url("/zeph2/" + path);
        what.endpoint.base = server.url();
        what.size = fresh.size();
        what.md5 = md5Of(fresh);
        Transfer transfer(&engine, what, quickTiming(), ResumeState());
        transfer.setVerifiedFiles(&verified);
        QList<FileJob::Outcome> outcomes;
        connect(&transfer, &FileJob::ended, this, [&](FileJob::Outcome outcome) { outcomes << outcome; });
        transfer.start();
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 1, Timeout);
        QCOMPARE(outcomes.first(), flushes ? FileJob::Outcome::Whole : FileJob::Outcome::Failed);
        onRecord = verified.lookup(path, Platform::statFile(path), &recorded);
    } else {
        WorkerRun run(server.port(), quickTiming());
        QTRY_COMPARE_WITH_TIMEOUT(run.events.size(), 1, Timeout);
        {
            QMutexLocker lock(&seenLock);
            targets.clear(); // the manifest's, if it has one
        }
        run.fetch(path, fresh.size(), md5Of(fresh));
        QTRY_COMPARE_WITH_TIMEOUT(run.ended, QStringList{path + (flushes ? ":whole" : ":failed")}, Timeout);
        run.stop();
        onRecord = run.verified->lookup(path, Platform::statFile(path), &recorded);
    }
    QCOMPARE(TestUtil::readFile(path), flushes ? fresh : OldCopy);
    QMutexLocker lock(&seenLock);
    QVERIFY2(!targets.isEmpty(), "the new bytes were never flushed");
    for (const QByteArray &held : targets)
        QVERIFY2(held == OldCopy, "the target was replaced before its bytes were on the disk");
    // Nothing the disk did not take is on record as checked.
    QCOMPARE(onRecord, flushes);
}

// A file the manifest lists twice: one transfer, and both requests are answered.
void tst_Downloader::fileAskedForTwiceIsFetchedOnce()
{
    const QString path = QStringLiteral("Data/twice.pak");
    QVERIFY(TestUtil::writeFile(path, OldCopy));
    const QByteArray fresh = content('t');
    HttpTestServer server([&](const Request &request) {
        if (request.path == ManifestPath)
            return Response::ok(Manifest);
        return Response::ok(fresh);
    });
    WorkerRun run(server.port(), quickTiming());
    QTRY_COMPARE_WITH_TIMEOUT(run.events.size(), 1, Timeout);

    // Two requests under the keys 7 and 8, posted in one call.
    run.fetch(path, fresh.size(), md5Of(fresh), 2, 7);
    QTRY_VERIFY_WITH_TIMEOUT(run.ended.size() == 2 || server.requests().size() > 2, Timeout);
    // The manifest and one transfer; a second fetch of the same file would make it three.
    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(run.ended, (QStringList{path + ":whole", path + ":whole"}));
    QCOMPARE(run.endedKeys, (QList<quint64>{7, 8})); // each request ends under its own key
    // Waited for separately, so the test assumes no order between FileEnded and FileDownloaded.
    QTRY_COMPARE_WITH_TIMEOUT(run.events.size(), 3, Timeout);
    QCOMPARE(run.events.mid(1), (QStringList{"downloaded:twice.pak", "downloaded:twice.pak"}));
    QCOMPARE(TestUtil::readFile(path), fresh);
    QVERIFY(!QFile::exists(PartFile::pathFor(path)));

    // Once it has ended, the next request is a transfer of its own.
    run.fetch(path, fresh.size(), md5Of(fresh));
    QTRY_VERIFY_WITH_TIMEOUT(run.ended.size() == 3 || server.requests().size() > 3, Timeout);
    QCOMPARE(server.requests().size(), 3);
}

// Two listed names in other letter case are one file on Windows: one transfer, one part file,
// and both requests answered. Elsewhere they are two files, each with its own transfer.
void tst_Downloader::namesOfOneFileShareOneTransfer()
{
    const QByteArray fresh = content('c');
    HttpTestServer server([&](const Request &request) {
        if (request.path == ManifestPath)
            return Response::ok(Manifest);
        return Response::ok(fresh);
    });
    WorkerRun run(server.port(), quickTiming());
    QTRY_COMPARE_WITH_TIMEOUT(run.events.size(), 1, Timeout);

    const QString upper = QStringLiteral("Data/Case.pak");
    const QString lower = QStringLiteral("data/case.PAK");
    QVERIFY(QDir().mkpath(QStringLiteral("Data")));
    const DownloadEntry a = WorkerRun::entry(upper, fresh.size(), md5Of(fresh));
    DownloadEntry b = WorkerRun::entry(lower, fresh.size(), md5Of(fresh));
    b.key = 8;
    QMetaObject::invokeMethod(run.worker, [w = run.worker, a, b] {
        DownloadEntry first = a;
        first.key = 7;
        w->Fetch(first);
        w->Fetch(b);
    }, Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(run.ended.size(), 2, Timeout);
    const bool windows = nativePathRules() == PathRules::Windows;
    QCOMPARE(server.requests().size(), windows ? 2 : 3);
    QCOMPARE(run.endedKeys, (QList<quint64>{7, 8}));
    QCOMPARE(TestUtil::readFile(upper), fresh);
    QVERIFY(!QFile::exists(PartFile::pathFor(upper)));
    QVERIFY(!QFile::exists(PartFile::pathFor(lower)));
}

// A transfer that failed for lack of room does not keep its part file: it would only keep the
// disk full for the next start. One that failed with room to spare keeps it for the resume.
void tst_Downloader::fullDiskKeepsNoPartFile()
{
    // A file system of 1 MiB mounted inside the game folder. Where it cannot be mounted the test
    // is skipped, not failed.
    ScratchFileSystem disk(1024 * 1024, QDir::current().filePath(QStringLiteral("small")));
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.whyNot()));
    // 2 MiB cannot fit on the 1 MiB disk, while the 300 KiB that arrive of the other file do. The
    // two failures thus differ in whether room was the cause.
    const QByteArray big(2 * 1024 * 1024, 'b');
    const QByteArray small(600 * 1024, 's');
    HttpTestServer server([&](const Request &request) {
        if (request.path == ManifestPath)
            return Response::ok(Manifest);
        if (request.path.endsWith("/big.bin"))
            return Response::ok(big);
        return Response::partial(small.left(small.size() / 2), small.size(), HttpTestServer::Delivery::Close);
    });
    WorkerRun run(server.port(), quickTiming());
    QTRY_COMPARE_WITH_TIMEOUT(run.events.size(), 1, Timeout);

    run.fetch(QStringLiteral("small/big.bin"), big.size(), md5Of(big));
    QTRY_COMPARE_WITH_TIMEOUT(run.ended, QStringList{"small/big.bin:failed"}, Timeout);
    QVERIFY(!QFile::exists(PartFile::pathFor(QStringLiteral("small/big.bin"))));
    QVERIFY(!QFile::exists(QStringLiteral("small/big.bin")));

    run.fetch(QStringLiteral("small/half.bin"), small.size(), md5Of(small));
    QTRY_COMPARE_WITH_TIMEOUT(run.ended.size(), 2, Timeout);
    QCOMPARE(run.ended.last(), QStringLiteral("small/half.bin:failed"));
    // The second file failed because its connection kept closing early, so the bytes it has must
    // still be there.
    QVERIFY(QFileInfo(PartFile::pathFor(QStringLiteral("small/half.bin"))).size() > 0);
    // Joins the worker while the small disk is still in scope.
    run.stop();
}

void tst_Downloader::passwordOnAGameFileDropsEveryTransfer()
{
    QVERIFY(TestUtil::writeFile(QStringLiteral("a.pak"), OldCopy));
    QVERIFY(TestUtil::writeFile(QStringLiteral("b.pak"), OldCopy));
    const QByteArray credentials = "Basic " + QByteArray("anonymous:pw").toBase64();
    HttpTestServer server([&](const Request &request) {
        if (request.path == ManifestPath)
            return Response::ok(Manifest);
        // Keeps a.pak in flight, so that the refusal of b.pak finds another transfer to drop.
        if (request.path.endsWith("/a.pak"))
            return Response::partial("half", 100, HttpTestServer::Delivery::Hold);
        return Response::authenticationRequired("zeph2");
    });
    WorkerRun run(server.port(), quickTiming());
    QTRY_COMPARE_WITH_TIMEOUT(run.events.size(), 1, Timeout);
    run.fetch(QStringLiteral("a.pak"), 100);
    // b.pak is asked for only after the server has the request for a.pak, which makes sure that
    // both transfers overlap.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 2, Timeout);
    run.fetch(QStringLiteral("b.pak"), 100);

    QTRY_VERIFY_WITH_TIMEOUT(run.events.contains(QStringLiteral("password")), Timeout);
    QTest::qWait(1000); // past a's stall clock: nothing of the dropped transfers comes back
    QCOMPARE(run.events, (QStringList{"downloaded:version.xml", "error:Password required", "password"}));
    // Dropped transfers do not end with FileEnded, neither as whole nor as failed.
    QVERIFY(run.ended.isEmpty());
    // The index that the next request will have in the log, used below to see what the login asks
    // for first.
    const int asked = server.requests().size();
    QCOMPARE(TestUtil::readFile(QStringLiteral("a.pak")), OldCopy);
    QCOMPARE(TestUtil::readFile(QStringLiteral("b.pak")), OldCopy);

    run.login(QStringLiteral("pw"));
    QTRY_COMPARE_WITH_TIMEOUT(run.events.last(), QStringLiteral("downloaded:version.xml"), Timeout);
    // After a login the worker starts over with the manifest; it does not take up the dropped
    // files by itself.
    QCOMPARE(server.requests().at(asked).path, ManifestPath);
}

void tst_Downloader::runsSixAtOnceInTheOrderAsked()
{
    QHash<QByteArray, int> asked;
    HttpTestServer server([&](const Request &request) {
        if (request.path == ManifestPath)
            return Response::ok(Manifest);
        // The first answer to each file is held back until its stall clock gives up on it.
        return asked[request.path]++ == 0 ? Response::stall() : Response::ok(request.path);
    });
    TransferTiming timing;
    // Longer than the 300 ms pause below, so no slot is freed in that time and a seventh request
    // could only mean that the limit was broken.
    timing.stallMs = 1500;
    WorkerRun run(server.port(), timing);
    QTRY_COMPARE_WITH_TIMEOUT(run.events.size(), 1, Timeout);
    QStringList paths;
    for (int i = 0; i < 8; ++i) {
        paths << QStringLiteral("f%1.bin").arg(i);
        run.fetch(paths.last(), -1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1 + Downloader::MaxInFlight, Timeout);
    QTest::qWait(300);
    QCOMPARE(server.requests().size(), 1 + Downloader::MaxInFlight);
    // Six connections carry them, so they may reach the server in any order.
    QSet<QByteArray> first;
    // Entry 0 of the log is the manifest, so the first batch starts at 1.
    for (int i = 0; i < Downloader::MaxInFlight; ++i)
        first << server.requests().at(1 + i).path;
    QSet<QByteArray> expected;
    for (int i = 0; i < Downloader::MaxInFlight; ++i)
        expected << "/zeph2/" + paths.at(i).toLatin1();
    QCOMPARE(first, expected);

    // Each of the eight files has to sit out one 1500 ms stall before its retry, and two of them
    // must first wait for a slot, hence the longer patience.
    QTRY_COMPARE_WITH_TIMEOUT(run.ended.size(), 8, 3 * Timeout);
    for (const QString &path : paths) {
        QVERIFY(run.ended.contains(path + ":whole"));
        QCOMPARE(TestUtil::readFile(path), "/zeph2/" + path.toLatin1());
    }
}

// A request waiting in the engine's queue for one of its server's connections (taken here by
// answers that never come, as a block job's ranges take them beside the whole files) is not on
// the wire yet: its stall clock has not started, and it is not given up however long it waits.
void tst_Downloader::queuedRequestIsNotGivenUpWhileItWaits()
{
    const QByteArray fresh = content('q');
    HttpTestServer server([&](const Request &request) {
        return request.path == "/busy" ? Response::stall() : Response::ok(fresh);
    });
    HttpEndpoint endpoint;
    endpoint.base = server.url();
    endpoint.http2 = false;
    HttpEngine engine;
    HttpExchange::Request busy;
    busy.endpoint = endpoint;
    busy.url = server.url(QStringLiteral("/busy"));
    std::vector<std::unique_ptr<HttpExchange>> holders;
    for (int i = 0; i < HttpEngine::PerServerHttp1; ++i)
        holders.emplace_back(engine.get(busy));
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), HttpEngine::PerServerHttp1, Timeout);

    const TransferTiming timing = quickTiming();
    Transfer::Target target;
    target.file = QStringLiteral("queued.pak");
    target.url = server.url(QStringLiteral("/zeph2/queued.pak"));
    target.endpoint = endpoint;
    target.size = fresh.size();
    target.md5 = md5Of(fresh);
    Transfer transfer(&engine, target, timing, ResumeState());
    int stalls = 0;
    QList<FileJob::Outcome> outcomes;
    connect(&transfer, &FileJob::stalled, this, [&] { ++stalls; });
    connect(&transfer, &FileJob::ended, this, [&](FileJob::Outcome outcome) { outcomes << outcome; });
    transfer.start();
    // Three of its stall clocks' worth in the queue.
    QTest::qWait(3 * timing.stallMs);
    QCOMPARE(engine.waiting(), 1);
    QCOMPARE(stalls, 0);

    holders.front().reset(); // a connection is free: the request goes on the wire
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 1, Timeout);
    QCOMPARE(outcomes.first(), FileJob::Outcome::Whole);
    QCOMPARE(stalls, 0);
    QCOMPARE(TestUtil::readFile(target.localPath()), fresh);
}

// Rows with an error event are failures that the network layer reported, with its code in the
// text. Rows with just "manifest failed" are answers or stalls that the Downloader turns down
// without a NetworkError.
void tst_Downloader::manifestFailure_data()
{
    QTest::addColumn<bool>("listening");
    QTest::addColumn<Response>("response");
    QTest::addColumn<QStringList>("events");

    const QString failed = QStringLiteral("manifest failed");
    QTest::newRow("connection refused")
        << false << Response() << QStringList{"error:Networking error (1)", failed};
    // Five of 5000 bytes arrive before the close, which Qt reports as code 2, the remote host
    // closing the connection.
    QTest::newRow("closed mid-body")
        << true << Response::partial("<?xml", 5000, HttpTestServer::Delivery::Close)
        << QStringList{"error:Networking error (2)", failed};
    QTest::newRow("server error") << true << Response::error(500, "Internal Server Error", "oops")
                                  << QStringList{"error:Server error (401)", failed};
    QTest::newRow("not found") << true << Response::error(404, "Not Found", NotFoundBody)
                               << QStringList{"error:Server error (203)", failed};
    QTest::newRow("empty body") << true << Response::ok(QByteArray()) << QStringList{failed};
    // The body is a valid manifest, so the row fails if the body is taken without regard to the
    // status.
    Response redirect = Response::error(302, "Found", Manifest);
    redirect.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere/version.xml")));
    QTest::newRow("redirect") << true << redirect << QStringList{failed};
    // A hung server: the first stall is the end of it, the player may play.
    QTest::newRow("accepted, never a byte") << true << Response::stall() << QStringList{failed};
    QTest::newRow("stall mid-body")
        << true << Response::partial("<?xml", 5000, HttpTestServer::Delivery::Hold) << QStringList{failed};
    Response partial = Response::error(206, "Partial Content", Manifest);
    // The 30 bytes are a correct piece of a file of 100. No range was asked for, so accepting them
    // would store a part as the whole.
    partial.headers.append(qMakePair(QByteArray("Content-Range"), QByteArray("bytes 0-29/100")));
    QTest::newRow("206 partial answer") << true << partial << QStringList{failed};
    Response endless = Response::ok(QByteArray(65536, '<'));
    endless.delivery = HttpTestServer::Delivery::Endless;
    QTest::newRow("endless") << true << endless << QStringList{failed};
}

void tst_Downloader::manifestFailure()
{
    QFETCH(bool, listening);
    QFETCH(Response, response);
    QFETCH(QStringList, events);
    HttpTestServer server([response](const Request &) { return response; });
    quint16 port = server.port();
    QTcpServer refusing;
    if (!listening) {
        // Listening and closing again yields a port number that was free a moment ago and where
        // connections are now refused.
        QVERIFY(refusing.listen(QHostAddress::LocalHost));
        port = refusing.serverPort();
        refusing.close();
    }
    WorkerRun run(port, quickTiming());

    QTRY_COMPARE_WITH_TIMEOUT(run.events, events, Timeout);
    // The transfer is over: later progress ticks bring nothing else.
    const int ticks = run.deltas.size();
    QTRY_VERIFY_WITH_TIMEOUT(run.deltas.size() >= ticks + 3, Timeout);
    QCOMPARE(run.events, events);
    // A failed manifest must leave no file behind, not even an empty one.
    QVERIFY(!QFile::exists(QStringLiteral("version.xml")));
}

void tst_Downloader::stopsCleanlyWithTransferInFlight()
{
    HttpTestServer server([](const Request &) { return Response::partial("<?xml", 5000, HttpTestServer::Delivery::Hold); });
    auto run = std::make_unique<WorkerRun>(server.port());
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, Timeout);
    QThread *destroyedOn = nullptr;
    QObject::connect(run->worker, &QObject::destroyed, [&destroyedOn] { destroyedOn = QThread::currentThread(); });
    if (QDir(QStringLiteral("/proc/self/fd")).exists())
        QTRY_VERIFY_WITH_TIMEOUT(TestUtil::heldOpen(QStringLiteral("version.xml.pellwick-part")), Timeout);

    run->stop();
    QVERIFY(run->worker.isNull());
    QCOMPARE(destroyedOn, &run->thread);
    QVERIFY(!TestUtil::heldOpen(QStringLiteral("version.xml.pellwick-part")));
    run.reset();
    QCOMPARE(trace->warnings(), QStringList());
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_Downloader)
#include "tst_downloader.moc"
