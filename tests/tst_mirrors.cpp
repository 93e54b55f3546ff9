#include "core/net/downloader.h"
#include "core/release/mirrorlist.h"
#include "core/net/mirrorset.h"
#include "core/update/releasefetch.h"
#include "core/update/updaterun.h"
#include "support/downloaderdriver.h"
#include "support/gamefolder.h"
#include "support/httptestserver.h"
#include "support/minisigntool.h"
#include "support/numberedfiles.h"
#include "support/publishedfolder.h"
#include "support/testutil.h"
#include "support/tracecapture.h"
#include "support/updaterunthread.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Response = HttpTestServer::Response;
using Request = HttpTestServer::Request;

namespace {

constexpr int Timeout = 20000;
constexpr int FileCount = 12;
const QByteArray ManifestPath = "/zeph2/version.xml";
const QByteArray Manifest = "<?xml version=\"1.0\"?><Files/>\n";

const NumberedFiles Served(QStringLiteral("Data/f%1.pak"), 2, 20000, 37, 1);

// The published file a request asks for; -1 for anything else.
int fileAsked(const Request &request)
{
    return Served.numberAsked(request.path, FileCount);
}

int fileRequests(const HttpTestServer &server)
{
    int count = 0;
    for (const Request &request : server.requests())
        count += fileAsked(request) >= 0 ? 1 : 0;
    return count;
}

Response healthy(const Request &request)
{
    if (request.path == ManifestPath)
        return Response::ok(Manifest);
    const int i = fileAsked(request);
    return i >= 0 ? Response::ok(Served.content(i)) : Response::error(404, "Not Found");
}

// The main server on 127.0.0.1 over http, then mirrors; releases signed with key, or unsigned.
DownloaderOptions optionsFor(quint16 mainPort, const QList<QUrl> &mirrors, const QByteArray &key = QByteArray())
{
    DownloaderOptions options = loopbackOptions(mainPort);
    options.releaseKey = key;
    options.mirrors = mirrors;
    return options;
}

TransferTiming quickTiming()
{
    TransferTiming timing;
    timing.stallMs = 400;
    return timing;
}

// What the faulty mirror does with every request for a game file.
enum class Fault { Refuses, Stalls, WrongCopyOfOne, WrongCopyOfEvery, NotFound, Slow };

}
Q_DECLARE_METATYPE(Fault)

class tst_Mirrors : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void parseList_data();
    void parseList();
    void parsePublished_data();
    void parsePublished();
    void faultyMirror_data();
    void faultyMirror();
    void everyServerFailsAFile();
    void manifestOnlyFromTheMainServer();
    void signedReleaseFromAMirror();
    void resumesOnAnotherServer_data();
    void resumesOnAnotherServer();
    void mirrorsNeverSeeThePassword();
    void oneFailedRequestIsOneFault();
    void wrongEntryOnEveryServerBlamesNoMirror();
    void publishedList_data();
    void publishedList();

private:
    std::unique_ptr<GameFolder> game;
    std::unique_ptr<TraceCapture> trace;
};

void tst_Mirrors::initTestCase()
{
    trace = std::make_unique<TraceCapture>();
}

void tst_Mirrors::init()
{
    game = std::make_unique<GameFolder>();
    QVERIFY(game->isValid());
    trace->clear();
}

void tst_Mirrors::cleanup()
{
    game.reset();
}

void tst_Mirrors::parseList_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("mirrors"); // empty with ok false: refused
    QTest::addColumn<bool>("ok");

    QTest::newRow("empty") << QByteArray() << QStringList() << true;
    QTest::newRow("two, blank lines and spaces")
        << QByteArray("\n  http://a.example:8080 \n\nhttps://cdn.example/game/\r\n")
        << QStringList{"http://a.example:8080", "https://cdn.example/game"} << true;
    QTest::newRow("IPv6 host") << QByteArray("http://[::1]:18082") << QStringList{"http://[::1]:18082"} << true;
    QTest::newRow("ftp") << QByteArray("http://a.example\nftp://b.example") << QStringList() << false;
    QTest::newRow("file") << QByteArray("file:///srv/game") << QStringList() << false;
    QTest::newRow("user and password") << QByteArray("http://user:pw@a.example") << QStringList() << false;
    QTest::newRow("empty user information") << QByteArray("http://@a.example") << QStringList() << false;
    QTest::newRow("query") << QByteArray("http://a.example/?x=1") << QStringList() << false;
    QTest::newRow("fragment") << QByteArray("http://a.example/#top") << QStringList() << false;
    QTest::newRow("no host") << QByteArray("http:///game") << QStringList() << false;
    QTest::newRow("port 0") << QByteArray("http://a.example:0") << QStringList() << false;
    QTest::newRow("no scheme") << QByteArray("a.example:8080") << QStringList() << false;
    QByteArray sixteen, seventeen;
    QStringList sixteenUrls;
    for (int i = 0; i < MirrorList::MaxMirrors; ++i) {
        sixteen += "http://m" + QByteArray::number(i) + ".example\n";
        sixteenUrls << QStringLiteral("http://m%1.example").arg(i);
    }
    seventeen = sixteen + "http://one-more.example\n";
    QTest::newRow("as many as allowed") << sixteen << sixteenUrls << true;
    QTest::newRow("one too many") << seventeen << QStringList() << false;
    QTest::newRow("longer than allowed")
        << QByteArray("http://a.example/" + QByteArray(MirrorList::MaxListBytes, 'x')) << QStringList() << false;
}

void tst_Mirrors::parseList()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, mirrors);
    QFETCH(bool, ok);
    QList<QUrl> parsed{QUrl(QStringLiteral("http://left.over"))};
    QString error;
    QCOMPARE(MirrorList::parse(text, &parsed, &error), ok);
    QStringList got;
    for (const QUrl &url : parsed)
        got << url.toString();
    QCOMPARE(got, mirrors);
    QCOMPARE(error.isEmpty(), ok);
}

void tst_Mirrors::parsePublished_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("digestOf"); // the bytes the manifest's digest was made of
    QTest::addColumn<bool>("upperCase");      // the digest written in capitals
    QTest::addColumn<QStringList>("mirrors"); // empty with ok false: refused
    QTest::addColumn<bool>("ok");

    const QByteArray two("http://a.example\nhttps://b.example/game/\n");
    const QStringList both{"http://a.example", "https://b.example/game"};
    QTest::newRow("the named list") << two << two << false << both << true;
    QTest::newRow("digest in capitals") << two << two << true << both << true;
    QTest::newRow("another list") << two << QByteArray("http://a.example\n") << false << QStringList() << false;
    QTest::newRow("cut short") << two.left(10) << two << false << QStringList() << false;
    const QByteArray long_ = "http://a.example/" + QByteArray(MirrorList::MaxListBytes, 'x');
    QTest::newRow("longer than allowed, digest right") << long_ << long_ << false << QStringList() << false;
    QTest::newRow("named, but not a list") << QByteArray("ftp://a.example") << QByteArray("ftp://a.example") << false
                                           << QStringList() << false;
}

// The list a signed manifest names is read only as the bytes it names, under the list's bound.
void tst_Mirrors::parsePublished()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, digestOf);
    QFETCH(bool, upperCase);
    QFETCH(QStringList, mirrors);
    QFETCH(bool, ok);
    QString digest = QString::fromLatin1(QCryptographicHash::hash(digestOf, QCryptographicHash::Sha256).toHex());
    if (upperCase)
        digest = digest.toUpper();
    QList<QUrl> parsed{QUrl(QStringLiteral("http://left.over"))};
    QString error;
    QCOMPARE(MirrorList::parsePublished(text, digest, &parsed, &error), ok);
    QStringList got;
    for (const QUrl &url : parsed)
        got << url.toString();
    QCOMPARE(got, mirrors);
    QCOMPARE(error.isEmpty(), ok);
}

void tst_Mirrors::faultyMirror_data()
{
    QTest::addColumn<Fault>("fault");
    // Requests a healthy server gets beyond one per file; -1: one for each request the
    // faulty mirror got, since none of them delivered.
    QTest::addColumn<int>("extra");

    QTest::newRow("refuses connections") << Fault::Refuses << -1;
    QTest::newRow("stalls") << Fault::Stalls << -1;
    QTest::newRow("wrong copy of one file") << Fault::WrongCopyOfOne << 1;
    QTest::newRow("wrong copy of every file") << Fault::WrongCopyOfEvery << -1;
    QTest::newRow("404") << Fault::NotFound << -1;
    QTest::newRow("slow") << Fault::Slow << 0;
}

// The main server and one mirror are healthy, the other mirror is not: every file still
// arrives byte for byte, and whatever the faulty mirror did not deliver is asked once more
// from a healthy server, no more.
void tst_Mirrors::faultyMirror()
{
    QFETCH(Fault, fault);
    QFETCH(int, extra);
    HttpTestServer main(healthy);
    HttpTestServer good(healthy);
    HttpTestServer faulty([fault](const Request &request) {
        const int i = fileAsked(request);
        if (i < 0)
            return Response::error(404, "Not Found");
        switch (fault) {
        case Fault::Refuses:
            break;
        case Fault::Stalls:
            return Response::stall();
        case Fault::WrongCopyOfOne:
            if (i == 1)
                return Response::ok(Served.content(i + 1).left(Served.content(i).size()));
            break;
        case Fault::WrongCopyOfEvery: {
            QByteArray wrong = Served.content(i);
            wrong[100] = char(wrong[100] ^ 1);
            return Response::ok(wrong);
        }
        case Fault::NotFound:
            return Response::error(404, "Not Found");
        case Fault::Slow: {
            Response slow = Response::ok(Served.content(i));
            slow.delivery = HttpTestServer::Delivery::Late;
            slow.delayMs = 300;
            return slow;
        }
        }
        return Response::ok(Served.content(i));
    });
    const QString faultyAddress = faulty.url().toString();
    if (fault == Fault::Refuses)
        faulty.goAway();

    // The faulty one first: the first round of picks gives it the second file.
    const DownloaderOptions options = optionsFor(main.port(), {faulty.url(), good.url()});
    DownloaderDriver driver(options, quickTiming());
    QVERIFY(driver.fetchManifest(Timeout));
    for (int i = 0; i < FileCount; ++i)
        driver.fetch(Served.name(i), Served.content(i).size(), Served.md5(i));
    QVERIFY(driver.waitForAll(Timeout));

    for (int i = 0; i < FileCount; ++i) {
        QVERIFY2(driver.ended.value(Served.name(i)), qPrintable(Served.name(i)));
        QCOMPARE(TestUtil::readFile(Served.name(i)), Served.content(i));
        QVERIFY(!QFile::exists(Served.name(i) + QStringLiteral(".pellwick-part")));
    }
    // The trace names the server of every request; a refused connection reaches no log.
    const int faultyAsked = trace->count({QStringLiteral("Downloader::DownloadFile"), faultyAddress});
    if (fault != Fault::Refuses)
        QCOMPARE(fileRequests(faulty), faultyAsked);
    QVERIFY(faultyAsked >= 1);
    const int healthyAsked = fileRequests(main) + fileRequests(good);
    QCOMPARE(healthyAsked, FileCount - faultyAsked + (extra < 0 ? faultyAsked : extra));
    QCOMPARE(trace->count({QStringLiteral("Downloader::DownloadFile"), main.url().toString()}), main.requests().size());
    QCOMPARE(trace->count({QStringLiteral("Downloader::DownloadFile"), good.url().toString()}), good.requests().size());
    QCOMPARE(main.requests().first().path, ManifestPath);

    const bool wrong = fault == Fault::WrongCopyOfOne || fault == Fault::WrongCopyOfEvery;
    QCOMPARE(trace->count({QStringLiteral("Downloader::MirrorDropped"), faultyAddress}), wrong ? 1 : 0);
    // Dropped at its first wrong copy: no request goes to it after that.
    if (wrong)
        QCOMPARE(trace->countAfter(QStringLiteral("Downloader::MirrorDropped"),
                             {QStringLiteral("Downloader::DownloadFile"), faultyAddress}),
                 0);
    // A mirror that keeps failing rests while healthy servers are left.
    const bool rests = fault == Fault::Refuses || fault == Fault::NotFound || fault == Fault::Stalls;
    QCOMPARE(trace->count({QStringLiteral("Downloader::MirrorResting"), faultyAddress}), rests ? 1 : 0);
    if (rests)
        QCOMPARE(trace->countAfter(QStringLiteral("Downloader::MirrorResting"),
                             {QStringLiteral("Downloader::DownloadFile"), faultyAddress}),
                 0);
    // The slow mirror keeps the files of the first round of picks, before any speed is known;
    // afterwards the faster servers are chosen. Compared with both of them together, so that
    // a busy machine slowing the main server's answers too does not decide the row.
    if (fault == Fault::Slow)
        QVERIFY(fileRequests(faulty) < fileRequests(main) + fileRequests(good));
}

// No server has a good copy: the file ends not whole, the old copy stays and every server
// was asked exactly once.
void tst_Mirrors::everyServerFailsAFile()
{
    const QString path = Served.name(0);
    QVERIFY(TestUtil::writeFile(path, "old copy"));
    auto failing = [](int status) {
        return [status](const Request &request) {
            if (request.path == ManifestPath)
                return Response::ok(Manifest);
            return Response::error(status, "Bad");
        };
    };
    HttpTestServer main(failing(404));
    HttpTestServer gone(healthy);
    HttpTestServer broken(failing(503));
    const QString goneAddress = gone.url().toString();
    gone.goAway();

    const DownloaderOptions options = optionsFor(main.port(), {gone.url(), broken.url()});
    DownloaderDriver driver(options, quickTiming());
    QVERIFY(driver.fetchManifest(Timeout));
    driver.fetch(path, Served.content(0).size(), Served.md5(0));
    QVERIFY(driver.waitForAll(Timeout));
    QCOMPARE(driver.ended.value(path, true), false);
    QCOMPARE(TestUtil::readFile(path), QByteArray("old copy"));
    QVERIFY(!QFile::exists(path + QStringLiteral(".pellwick-part")));
    QCOMPARE(fileRequests(main), 1);
    QCOMPARE(fileRequests(broken), 1);
    QCOMPARE(trace->count({QStringLiteral("Downloader::DownloadFile"), goneAddress}), 1);
}

// Without a release key nothing vouches for a manifest but the main server: a mirror is
// never asked for it, not even when the main server is away.
void tst_Mirrors::manifestOnlyFromTheMainServer()
{
    HttpTestServer main(healthy);
    HttpTestServer mirror(healthy);
    const DownloaderOptions options = optionsFor(main.port(), {mirror.url()});
    {
        DownloaderDriver driver(options, quickTiming());
        QVERIFY(driver.fetchManifest(Timeout));
    }
    QCOMPARE(main.requests().size(), 1);
    QCOMPARE(mirror.requests().size(), 0);

    main.goAway();
    DownloaderDriver driver(options, quickTiming());
    QVERIFY(!driver.fetchManifest(Timeout));
    QCOMPARE(driver.manifestFailures, 1);
    QCOMPARE(mirror.requests().size(), 0);
    QVERIFY(!QFile::exists(OwnNames::manifest()));
}

// With a release key the signature vouches for the manifest wherever it came from: when the
// main server cannot give the release, the next server is asked for both parts.
void tst_Mirrors::signedReleaseFromAMirror()
{
    if (MinisignTool::program().isEmpty())
        QSKIP("minisign is not installed");
    QTemporaryDir keys;
    const MinisignTool::KeyPair key = MinisignTool::makeKeyPair(keys.path(), QStringLiteral("operator"));
    QVERIFY(!key.publicLine.isEmpty());
    const QString signed_ = keys.filePath(QStringLiteral("version.xml"));
    QVERIFY(TestUtil::writeFile(signed_, Manifest));
    QVERIFY(MinisignTool::sign(key, signed_));
    const QByteArray signature = TestUtil::readFile(signed_ + QStringLiteral(".minisig"));
    auto release = [&](const Request &request) {
        if (request.path == ManifestPath)
            return Response::ok(Manifest);
        if (request.path == "/zeph2/version.xml.minisig")
            return Response::ok(signature);
        return Response::error(404, "Not Found");
    };
    HttpTestServer main(release);
    HttpTestServer away(release);
    HttpTestServer mirror(release);
    const QString awayAddress = away.url().toString();
    main.goAway();
    away.goAway();

    const DownloaderOptions options = optionsFor(main.port(), {away.url(), mirror.url()}, key.publicLine);
    Downloader downloader(options);
    downloader.setTiming(quickTiming());
    const auto parts = std::make_shared<ReleaseFetch>();
    downloader.setNamedFetches(parts);
    QSignalSpy fetched(parts.get(), &ReleaseFetch::fetched);
    downloader.Connect();
    QVERIFY(fetched.wait(Timeout));
    QCOMPARE(fetched.size(), 1);
    QCOMPARE(fetched.first().at(0).toBool(), true);
    QCOMPARE(fetched.first().at(1).toBool(), true);
    // Both halves of the release are asked side by side: in either order.
    QList<QByteArray> asked = mirror.requestedPaths();
    std::sort(asked.begin(), asked.end());
    QCOMPARE(asked, (QList<QByteArray>{ManifestPath, "/zeph2/version.xml.minisig"}));
    QCOMPARE(trace->count({QStringLiteral("Downloader::DownloadFile"), awayAddress + QStringLiteral("/zeph2/version.xml")}), 2);
    QCOMPARE(TestUtil::readFile(QStringLiteral("version.xml.pellwick-unverified")), Manifest);
    QCOMPARE(TestUtil::readFile(QStringLiteral("version.xml.minisig.pellwick-unverified")), signature);
}

void tst_Mirrors::resumesOnAnotherServer_data()
{
    QTest::addColumn<QByteArray>("firstValidator");  // the ETag of the server cut off mid-body
    QTest::addColumn<QByteArray>("secondValidator"); // the ETag of the one it moves to
    QTest::addColumn<QByteArray>("range");           // what the second one is asked for
    QTest::addColumn<int>("secondStatus");

    // The same copy on both: the bytes already here are continued.
    QTest::newRow("same validator") << QByteArray("\"v1\"") << QByteArray("\"v1\"") << QByteArray("bytes=10000-") << 206;
    // Another copy: the second server says so by sending all of it.
    QTest::newRow("other validator") << QByteArray("\"v1\"") << QByteArray("\"v2\"") << QByteArray("bytes=10000-") << 200;
    // Nothing tells the copies apart: no Range, the file starts again.
    QTest::newRow("no validator") << QByteArray() << QByteArray() << QByteArray() << 200;
}

// A server that breaks off in the middle of a file: its bytes are kept and continued from
// another server only under If-Range with the first one's validator.
void tst_Mirrors::resumesOnAnotherServer()
{
    QFETCH(QByteArray, firstValidator);
    QFETCH(QByteArray, secondValidator);
    QFETCH(QByteArray, range);
    QFETCH(int, secondStatus);
    const QByteArray file = Served.content(3);
    const QString path = Served.name(3);
    auto withValidator = [](Response response, const QByteArray &etag) {
        if (!etag.isEmpty())
            response.headers.append({"ETag", etag});
        return response;
    };
    HttpTestServer main([&](const Request &request) {
        if (request.path == ManifestPath)
            return Response::ok(Manifest);
        return withValidator(Response::partial(file.left(10000), file.size(), HttpTestServer::Delivery::Reset),
                             firstValidator);
    });
    QList<int> statuses;
    HttpTestServer mirror([&](const Request &request) {
        const QByteArray asked = request.header("Range");
        const bool continues = !asked.isEmpty() && !secondValidator.isEmpty() && request.header("If-Range") == secondValidator;
        if (!continues) {
            statuses << 200;
            return withValidator(Response::ok(file), secondValidator);
        }
        const qint64 from = asked.mid(6, asked.size() - 7).toLongLong();
        Response rest = withValidator(Response::ok(file.mid(from)), secondValidator);
        rest.status = 206;
        rest.reason = "Partial Content";
        rest.headers.append({"Content-Range", "bytes " + QByteArray::number(from) + '-'
                                                  + QByteArray::number(file.size() - 1) + '/'
                                                  + QByteArray::number(file.size())});
        statuses << 206;
        return rest;
    });
    const DownloaderOptions options = optionsFor(main.port(), {mirror.url()});
    DownloaderDriver driver(options, quickTiming());
    QVERIFY(driver.fetchManifest(Timeout));
    driver.fetch(path, file.size(), md5Hex(file));
    QVERIFY(driver.waitForAll(Timeout));
    QVERIFY(driver.ended.value(path));
    QCOMPARE(TestUtil::readFile(path), file);
    QCOMPARE(fileRequests(main), 1);
    QCOMPARE(mirror.requests().size(), 1);
    QCOMPARE(mirror.requests().first().header("Range"), range);
    QCOMPARE(mirror.requests().first().header("If-Range"), range.isEmpty() ? QByteArray() : firstValidator);
    QCOMPARE(statuses, QList<int>{secondStatus});
}

// The player's password is for the main server; a mirror that asks for one is a failing
// mirror, and the player is never asked.
void tst_Mirrors::mirrorsNeverSeeThePassword()
{
    HttpTestServer main([](const Request &request) {
        if (request.path == ManifestPath)
            return Response::ok(Manifest);
        return fileAsked(request) == 1 ? Response::ok(Served.content(1)) : Response::error(404, "Not Found");
    });
    HttpTestServer mirror([](const Request &) { return Response::authenticationRequired("mirror"); });
    const DownloaderOptions options = optionsFor(main.port(), {mirror.url()});
    DownloaderDriver driver(options, quickTiming());
    QVERIFY(driver.fetchManifest(Timeout));
    // The first file goes to the main server, the second to the mirror, which wants a password.
    driver.fetch(Served.name(0), Served.content(0).size(), Served.md5(0));
    driver.fetch(Served.name(1), Served.content(1).size(), Served.md5(1));
    QVERIFY(driver.waitForAll(Timeout));
    QCOMPARE(driver.passwordDemands, 0);
    QVERIFY(driver.ended.value(Served.name(1)));
    QCOMPARE(TestUtil::readFile(Served.name(1)), Served.content(1));
    QVERIFY(!mirror.requests().isEmpty());
    for (const Request &request : mirror.requests())
        QVERIFY(request.header("Authorization").isEmpty());
}

// A mirror that answers 503 once has failed once: it is not rested for it.
void tst_Mirrors::oneFailedRequestIsOneFault()
{
    HttpTestServer main([](const Request &request) {
        if (request.path == ManifestPath)
            return Response::ok(Manifest);
        const int i = fileAsked(request);
        if (i < 0)
            return Response::error(404, "Not Found");
        // The first file stays in flight here, so the second goes to the mirror.
        Response late = Response::ok(Served.content(i));
        late.delivery = HttpTestServer::Delivery::Late;
        late.delayMs = i == 0 ? 300 : 0;
        return late;
    });
    HttpTestServer mirror([](const Request &) { return Response::error(503, "Service Unavailable"); });
    const DownloaderOptions options = optionsFor(main.port(), {mirror.url()});
    DownloaderDriver driver(options, quickTiming());
    QVERIFY(driver.fetchManifest(Timeout));
    driver.fetch(Served.name(0), Served.content(0).size(), Served.md5(0));
    driver.fetch(Served.name(1), Served.content(1).size(), Served.md5(1));
    QVERIFY(driver.waitForAll(Timeout));
    QVERIFY(driver.ended.value(Served.name(1)));
    QCOMPARE(TestUtil::readFile(Served.name(1)), Served.content(1));
    QCOMPARE(fileRequests(mirror), 1);
    QCOMPARE(trace->count({QStringLiteral("Downloader::MirrorResting")}), 0);
}

// An entry whose md5 no server's copy has (the operator's mistake, not a mirror's): the file is
// fetched three times in the start, whatever server each answer came from, then reported as
// the update always reported it; the mirrors that served the same bytes as the main server
// are not dropped, and keep serving the other files.
void tst_Mirrors::wrongEntryOnEveryServerBlamesNoMirror()
{
    const QString bad = QStringLiteral("Data/bad.pak");
    PublishedFolder published;
    for (int i = 0; i < FileCount; ++i)
        published.files.insert(Served.name(i), Served.content(i));
    published.files.insert(bad, "what every server sends");
    published.digestOverride = {{bad, md5Hex("what the manifest promises")}};
    HttpTestServer main([&](const Request &request) { return published.serve(request); });
    HttpTestServer first([&](const Request &request) { return published.serve(request); });
    HttpTestServer second([&](const Request &request) { return published.serve(request); });

    const DownloaderOptions options = optionsFor(main.port(), {first.url(), second.url()});
    UpdateRunThread update(options);
    update.worker->setTiming(quickTiming());
    QStringList said;
    connect(&update.run, &UpdateRun::status, this, [&said](const QString &text) { said << text; });
    update.start();
    const QString stuck = QStringLiteral("Không tải được tập tin: Data/bad.pak");
    QTRY_VERIFY_WITH_TIMEOUT(said.contains(stuck), Timeout);
    update.stop();

    int badAsked = 0;
    for (const HttpTestServer *server : {&main, &first, &second}) {
        for (const Request &request : server->requests())
            badAsked += request.path == "/zeph2/Data/bad.pak" ? 1 : 0;
    }
    QCOMPARE(badAsked, 3);
    QCOMPARE(trace->count({QStringLiteral("Downloader::MirrorDropped")}), 0);
    for (int i = 0; i < FileCount; ++i)
        QCOMPARE(TestUtil::readFile(Served.name(i)), Served.content(i));
    QVERIFY(fileRequests(first) > 0);
    QVERIFY(fileRequests(second) > 0);
}

void tst_Mirrors::publishedList_data()
{
    QTest::addColumn<bool>("signedBuild");
    QTest::addColumn<QByteArray>("list");   // "<mirror>" stands for the mirror's address
    QTest::addColumn<bool>("digestRight");  // the manifest names the list's own SHA-256
    QTest::addColumn<bool>("mirrorUsed");

    QTest::newRow("signed release") << true << QByteArray("<mirror>\n") << true << true;
    QTest::newRow("list not the one named") << true << QByteArray("<mirror>\n") << false << false;
    QTest::newRow("address with a user") << true << QByteArray("http://user@127.0.0.1:1\n<mirror>\n") << true << false;
    QTest::newRow("not http") << true << QByteArray("<mirror>\nftp://127.0.0.1/\n") << true << false;
    // Without a key nothing vouches for the list: it is not even asked for.
    QTest::newRow("unsigned build") << false << QByteArray("<mirror>\n") << true << false;
}

// A signed release adds mirrors through the list beside its manifest; anything short of a
// whole, named and well-formed list leaves the launcher with the servers it was built with.
void tst_Mirrors::publishedList()
{
    QFETCH(bool, signedBuild);
    QFETCH(QByteArray, list);
    QFETCH(bool, digestRight);
    QFETCH(bool, mirrorUsed);
    if (MinisignTool::program().isEmpty())
        QSKIP("minisign is not installed");
    QTemporaryDir keys;
    const MinisignTool::KeyPair key = MinisignTool::makeKeyPair(keys.path(), QStringLiteral("operator"));
    QVERIFY(!key.publicLine.isEmpty());

    PublishedFolder published;
    for (int i = 0; i < FileCount; ++i)
        published.files.insert(Served.name(i), Served.content(i));
    HttpTestServer mirror([&](const Request &request) { return published.serve(request); });
    list.replace("<mirror>", mirror.url().toString().toUtf8());
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(digestRight ? list : list + "#", QCryptographicHash::Sha256).toHex());
    QByteArray manifest = published.manifest();
    manifest.replace("<FolderProperties FolderName=\".\">",
                     "<FolderProperties FolderName=\".\" mirrors=\"" + digest.toLatin1() + "\">");
    const QString signatureFile = keys.filePath(QStringLiteral("version.xml"));
    QVERIFY(TestUtil::writeFile(signatureFile, manifest));
    QVERIFY(MinisignTool::sign(key, signatureFile));
    const QByteArray signature = TestUtil::readFile(signatureFile + QStringLiteral(".minisig"));
    HttpTestServer main([&](const Request &request) {
        if (request.path == ManifestPath)
            return Response::ok(manifest);
        if (request.path == "/zeph2/version.xml.minisig")
            return Response::ok(signature);
        if (request.path == "/zeph2/.pellwick-mirrors")
            return Response::ok(list);
        // Game files take their time here, so that most are asked for after the list arrived.
        Response late = published.serve(request);
        late.delivery = HttpTestServer::Delivery::Late;
        late.delayMs = 300;
        return late;
    });

    const DownloaderOptions options = optionsFor(main.port(), {}, signedBuild ? key.publicLine : QByteArray());
    UpdateRunThread update(options);
    QSignalSpy play(&update.run, &UpdateRun::playAllowed);
    update.start();
    QVERIFY(play.wait(Timeout));
    update.stop();

    QCOMPARE(play.first().first().toBool(), true);
    for (int i = 0; i < FileCount; ++i)
        QCOMPARE(TestUtil::readFile(Served.name(i)), Served.content(i));
    int listAsked = 0;
    for (const Request &request : main.requests())
        listAsked += request.path == "/zeph2/.pellwick-mirrors" ? 1 : 0;
    QCOMPARE(listAsked, signedBuild ? 1 : 0);
    QCOMPARE(fileRequests(mirror) > 0, mirrorUsed);
    QCOMPARE(fileRequests(main) + fileRequests(mirror), FileCount);
    for (const Request &request : mirror.requests())
        QVERIFY(fileAsked(request) >= 0);
    QVERIFY(!QFile::exists(QStringLiteral(".pellwick-mirrors")));
    QVERIFY(!QFile::exists(QStringLiteral(".pellwick-mirrors.pellwick-unverified")));
}

QTEST_GUILESS_MAIN(tst_Mirrors)
#include "tst_mirrors.moc"
