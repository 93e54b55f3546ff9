// A launcher with a release key uses a manifest only when the operator's minisign signature
// of it checks out; anything else leaves the game folder exactly as it was.
#include "gui/app/updater.h"
#include "core/net/downloader.h"
#include "core/release/rollbackstore.h"
#include "core/update/releasefetch.h"
#include "core/update/updaterun.h"
#include "support/downloaderdriver.h"
#include "support/httptestserver.h"
#include "support/minisigntool.h"
#include "support/publishedfolder.h"
#include "support/queuedspy.h"
#include "support/testutil.h"
#include "support/tracecapture.h"
#include "support/updaterunthread.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QTcpServer>
#include <QDir>
#include <QDirIterator>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {
const QString Refused = QStringLiteral("Không xác minh được bản cập nhật");
const QString Unreachable = QStringLiteral("Không thể kết nối máy chủ cập nhật");
const QString Success = QStringLiteral("Cập nhật thành công! Bạn có thể vào game bây giờ!");
const int Patience = 30000;
const QByteArray ManifestPath = "/zeph2/version.xml";
const QByteArray SignaturePath = "/zeph2/version.xml.minisig";

using TestUtil::Files;
using TestUtil::snapshot;

// How the signature reaches the launcher, when it is not simply sent.
enum SignatureRoad {
    Sent = 200,
    NeverAByte = 0, // the connection is accepted and nothing comes
    CutShort = 1,   // half of it, then the connection is closed
};

// Serves a published folder, its manifest as given and, when not null, its signature (along
// signatureRoad: a road above or the HTTP status of an error answer).
struct SignedServer
{
    PublishedFolder published;
    QByteArray manifest;
    QByteArray signature;
    int signatureRoad = Sent;
    HttpTestServer server{[this](const HttpTestServer::Request &r) {
        if (r.path == ManifestPath)
            return HttpTestServer::Response::ok(manifest);
        if (r.path == SignaturePath) {
            if (signatureRoad == NeverAByte)
                return HttpTestServer::Response::stall();
            if (signatureRoad == CutShort)
                return HttpTestServer::Response::partial(signature.left(signature.size() / 2), signature.size(),
                                                         HttpTestServer::Delivery::Close);
            if (signatureRoad != Sent)
                return HttpTestServer::Response::error(signatureRoad, "Service Unavailable");
            return signature.isNull() ? HttpTestServer::Response::error(404, "Not Found")
                                      : HttpTestServer::Response::ok(signature);
        }
        return published.serve(r);
    }};
};

// The index of the first line starting with prefix, or the number of lines.
int firstStarting(const QStringList &lines, const QString &prefix)
{
    for (int i = 0; i < lines.size(); ++i)
        if (lines.at(i).startsWith(prefix))
            return i;
    return int(lines.size());
}

// A signature that never comes is given up within a moment rather than the launcher's seconds.
TransferTiming stallGivenUpSoon()
{
    TransferTiming timing;
    timing.stallMs = 500;
    return timing;
}

DownloaderOptions signedOptions(quint16 port, const QByteArray &key)
{
    DownloaderOptions options = loopbackOptions(port);
    options.releaseKey = key;
    return options;
}
}

class tst_SignedRelease : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signatureCases_data();
    void signatureCases();
    void newerReleaseAfterARefusedOne();
    void signatureBehindAPassword();
    void fileWithWrongSha256IsNotKept();
    void verdictComesFromOffTheRunsThread_data();
    void verdictComesFromOffTheRunsThread();
    void runDestroyedMidCheckHearsNothing();
    void rotatedKey_data();
    void rotatedKey();
    void unsignedAnswerWithMirrorsDown();

private:
    // Puts manifest and its signature in the working folder under their unverified names, as
    // the worker leaves them when it reports the release fetched.
    bool leaveUnverified(const QByteArray &manifest, const QByteArray &signature);
    // Signs content with key (trusted comment from extraArgs) and returns the signature file.
    QByteArray signatureOf(const QByteArray &content, const MinisignTool::KeyPair &key,
                           const QStringList &extraArgs = {});
    // Runs a window with the operator's key until its status line says expected.
    void runLauncher(SignedServer &server, const QString &expected, const TransferTiming &timing = TransferTiming());

    QTemporaryDir keys;
    MinisignTool::KeyPair operatorKey;
    MinisignTool::KeyPair otherKey;
    int signed_ = 0;
};

void tst_SignedRelease::initTestCase()
{
    if (MinisignTool::program().isEmpty())
        QSKIP("minisign is not installed");
    operatorKey = MinisignTool::makeKeyPair(keys.path(), QStringLiteral("operator"));
    otherKey = MinisignTool::makeKeyPair(keys.path(), QStringLiteral("other"));
    QVERIFY(!operatorKey.publicLine.isEmpty() && !otherKey.publicLine.isEmpty());
}

QByteArray tst_SignedRelease::signatureOf(const QByteArray &content, const MinisignTool::KeyPair &key,
                                          const QStringList &extraArgs)
{
    const QString file = QDir(keys.path()).filePath(QStringLiteral("release%1.xml").arg(++signed_));
    if (!TestUtil::writeFile(file, content) || !MinisignTool::sign(key, file, extraArgs))
        return QByteArray();
    return TestUtil::readFile(file + QStringLiteral(".minisig"));
}

void tst_SignedRelease::runLauncher(SignedServer &server, const QString &expected, const TransferTiming &timing)
{
    Updater w(signedOptions(server.server.port(), operatorKey.publicLine), timing);
    QTRY_COMPARE_WITH_TIMEOUT(TestUtil::statusLine(&w), expected, Patience);
    QVERIFY(w.findChild<QPushButton *>(QStringLiteral("launchGame"))->isEnabled());
}

void tst_SignedRelease::signatureCases_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<int>("road");
    QTest::addColumn<QString>("expected");

    PublishedFolder published;
    published.files = {{QStringLiteral("Main.exe"), "new"}, {QStringLiteral("Data/a.pak"), "a2"}};
    const QByteArray manifest = published.manifest();
    const QStringList stamp{QStringLiteral("-t"), QStringLiteral("timestamp:2000")};
    const QByteArray good = signatureOf(manifest, operatorKey, stamp);
    QVERIFY(!good.isEmpty());

    QTest::newRow("signed by the operator") << manifest << good << int(Sent) << Success;
    QTest::newRow("manifest changed after signing") << manifest + "<!-- -->" << good << int(Sent) << Refused;
    QTest::newRow("no signature") << manifest << QByteArray() << int(Sent) << Refused;
    QTest::newRow("empty signature") << manifest << QByteArray("") << int(Sent) << Refused;
    QTest::newRow("another key") << manifest << signatureOf(manifest, otherKey, stamp) << int(Sent) << Refused;
    QTest::newRow("signature of another file")
        << manifest << signatureOf(manifest + "\n", operatorKey, stamp) << int(Sent) << Refused;
    QTest::newRow("truncated signature") << manifest << good.left(good.size() - 30) << int(Sent) << Refused;
    QTest::newRow("older than the accepted release")
        << manifest << signatureOf(manifest, operatorKey, {QStringLiteral("-t"), QStringLiteral("timestamp:999")})
        << int(Sent) << Refused;
    QTest::newRow("garbage trusted comment")
        << manifest << signatureOf(manifest, operatorKey, {QStringLiteral("-t"), QStringLiteral("<script>")})
        << int(Sent) << Refused;
    // A signature the network or the server failed to bring is an outage, not a forgery; the
    // server saying there is none (404 above) leaves the release unsigned.
    QTest::newRow("signature server error") << manifest << good << 503 << Unreachable;
    QTest::newRow("signature stalls") << manifest << good << int(NeverAByte) << Unreachable;
    QTest::newRow("signature cut short") << manifest << good << int(CutShort) << Unreachable;
    QTest::newRow("signature forbidden") << manifest << good << 403 << Refused;
    // A release carries its own end: a fresh install is not handed one the operator let lapse.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QTest::newRow("expiry ahead")
        << manifest
        << signatureOf(manifest, operatorKey,
                       {QStringLiteral("-t"), QStringLiteral("timestamp:2000\texpires:%1").arg(now + 86400)})
        << int(Sent) << Success;
    QTest::newRow("expired")
        << manifest
        << signatureOf(manifest, operatorKey,
                       {QStringLiteral("-t"), QStringLiteral("timestamp:2000 expires:%1").arg(now - 60)})
        << int(Sent) << Refused;
    QTest::newRow("expiry not a number")
        << manifest
        << signatureOf(manifest, operatorKey, {QStringLiteral("-t"), QStringLiteral("timestamp:2000 expires:soon")})
        << int(Sent) << Refused;
}

void tst_SignedRelease::signatureCases()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QByteArray, signature);
    QFETCH(int, road);
    QFETCH(QString, expected);

    QTemporaryDir game;
    TestUtil::ScopedCurrentDir inGame(game.path());
    const Files before{{"Main.exe", "old"}, {"Data/a.pak", "a1"}, {"Pellwick_old.exe", "previous launcher"}};
    for (auto it = before.begin(); it != before.end(); ++it)
        QVERIFY(TestUtil::writeFile(it.key(), it.value()));
    QString reason;
    QVERIFY(RollbackStore(game.path()).accept(1000, &reason));
    const Files withStore = snapshot(game.path());

    SignedServer server;
    server.published.files = {{QStringLiteral("Main.exe"), "new"}, {QStringLiteral("Data/a.pak"), "a2"}};
    server.manifest = manifest;
    server.signature = signature;
    server.signatureRoad = road;
    runLauncher(server, expected, road == NeverAByte ? stallGivenUpSoon() : TransferTiming());

    const Files after = snapshot(game.path());
    if (expected != Success) {
        QCOMPARE(after, withStore);
        QCOMPARE(server.server.requestedPaths().size(), 2);
        return;
    }
    QCOMPARE(after.value(QStringLiteral("Main.exe")), QByteArray("new"));
    QCOMPARE(after.value(QStringLiteral("Data/a.pak")), QByteArray("a2"));
    QCOMPARE(RollbackStore(game.path()).highest(), qint64(2000));
}

void tst_SignedRelease::newerReleaseAfterARefusedOne()
{
    QTemporaryDir game;
    TestUtil::ScopedCurrentDir inGame(game.path());
    QVERIFY(TestUtil::writeFile(QStringLiteral("Main.exe"), "old"));
    QString reason;
    QVERIFY(RollbackStore(game.path()).accept(1000, &reason));

    SignedServer server;
    server.published.files = {{QStringLiteral("Main.exe"), "new"}};
    server.manifest = server.published.manifest();
    server.signature = signatureOf(server.manifest, operatorKey, {QStringLiteral("-t"), QStringLiteral("timestamp:500")});
    runLauncher(server, Refused);
    QCOMPARE(TestUtil::readFile(QStringLiteral("Main.exe")), QByteArray("old"));

    server.signature = signatureOf(server.manifest, operatorKey, {QStringLiteral("-t"), QStringLiteral("timestamp:1500")});
    runLauncher(server, Success);
    QCOMPARE(TestUtil::readFile(QStringLiteral("Main.exe")), QByteArray("new"));
    QCOMPARE(RollbackStore(game.path()).highest(), qint64(1500));
}

// The signature is fetched like the manifest: a demand for a password on it takes the password
// road, and after the login both come with the credentials.
void tst_SignedRelease::signatureBehindAPassword()
{
    QTemporaryDir game;
    TestUtil::ScopedCurrentDir inGame(game.path());
    PublishedFolder published;
    const QByteArray manifest = published.manifest();
    const QByteArray signature = signatureOf(manifest, operatorKey);
    const QByteArray credentials = "Basic " + QByteArray("anonymous:secret").toBase64();
    HttpTestServer server([&](const HttpTestServer::Request &r) {
        if (r.path == SignaturePath && r.header("Authorization") != credentials)
            return HttpTestServer::Response::authenticationRequired("game");
        return HttpTestServer::Response::ok(r.path == ManifestPath ? manifest : signature);
    });

    UpdateRunThread update(signedOptions(server.port(), operatorKey.publicLine));
    QSignalSpy password(&update.run, &UpdateRun::passwordDemanded);
    QSignalSpy status(&update.run, &UpdateRun::status);
    update.start();
    QVERIFY(password.wait(Patience));
    QVERIFY(!QFile::exists(QStringLiteral("version.xml")));
    QMetaObject::invokeMethod(update.worker, "Login", Qt::QueuedConnection, Q_ARG(QString, QStringLiteral("secret")));
    update.run.loggedIn();
    // The accepted manifest starts a check pass (which then finds it lists nothing); the
    // release was neither refused nor taken for an outage before that.
    const QString checking = QStringLiteral("Kiểm tra tập tin hiện tại");
    const auto firstSaid = [&status](const QString &text) {
        for (int i = 0; i < status.size(); ++i)
            if (status.at(i).first() == text)
                return i;
        return int(status.size());
    };
    QTRY_VERIFY_WITH_TIMEOUT(firstSaid(checking) < status.size(), Patience);
    QVERIFY(firstSaid(Refused) > firstSaid(checking));
    QVERIFY(firstSaid(Unreachable) > firstSaid(checking));
    QCOMPARE(TestUtil::readFile(QStringLiteral("version.xml")), manifest);
    QCOMPARE(password.size(), 1);
}

void tst_SignedRelease::fileWithWrongSha256IsNotKept()
{
    QTemporaryDir game;
    TestUtil::ScopedCurrentDir inGame(game.path());
    QVERIFY(TestUtil::writeFile(QStringLiteral("Main.exe"), "old"));
    SignedServer server;
    server.published.files = {{QStringLiteral("Main.exe"), "new"}};
    server.manifest = server.published.manifest();

    auto *worker = new Downloader(signedOptions(server.server.port(), QByteArray()));
    QThread thread;
    worker->moveToThread(&thread);
    connect(&thread, &QThread::started, worker, &Downloader::Connect);
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    QueuedSpy ended(worker, &Downloader::FileEnded);
    QueuedSpy downloaded(worker, &Downloader::FileDownloaded);
    thread.start();
    QVERIFY(downloaded.wait(Patience)); // the manifest, unsigned without a key

    const auto sha256Of = [](const QByteArray &b) {
        return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
    };
    for (const QString &sha256 : {sha256Of("other"), sha256Of("new")}) {
        DownloadEntry entry{QString(), QStringLiteral("Main.exe"), 3, true, md5Hex("new"), sha256};
        QMetaObject::invokeMethod(worker, "Fetch", Qt::QueuedConnection, Q_ARG(DownloadEntry, entry));
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, Patience);
        // The answer arrives whole both times; only the published file replaces the old one.
        QVERIFY(ended.takeFirst().at(2).toBool());
        const bool published = sha256 == sha256Of("new");
        QCOMPARE(TestUtil::readFile(QStringLiteral("Main.exe")), QByteArray(published ? "new" : "old"));
        QCOMPARE(QDir(game.path()).entryList(QDir::Files | QDir::Hidden).size(), 2); // and version.xml
    }
    thread.quit();
    thread.wait();
}

bool tst_SignedRelease::leaveUnverified(const QByteArray &manifest, const QByteArray &signature)
{
    return TestUtil::writeFile(QStringLiteral("version.xml.pellwick-unverified"), manifest)
        && TestUtil::writeFile(QStringLiteral("version.xml.minisig.pellwick-unverified"), signature);
}

// Reading and checking the release happens away from the thread the run lives on (the
// window's), and the verdict comes back to it with the same status and trace as before.
void tst_SignedRelease::verdictComesFromOffTheRunsThread_data()
{
    QTest::addColumn<QByteArray>("tail");    // appended to the manifest after signing
    QTest::addColumn<QString>("timestamp");  // of the signature; 1000 was accepted before
    QTest::addColumn<QString>("expected");   // the status line in the end
    QTest::addColumn<QString>("decision");   // the worker's trace line
    QTest::addColumn<QString>("heard");      // the run's trace line that follows it

    QTest::newRow("accepted") << QByteArray() << QStringLiteral("2000") << Success
                              << QStringLiteral("Downloader::ReleaseAccepted 2000")
                              << QStringLiteral("Updater::Stage2");
    QTest::newRow("manifest changed after signing")
        << QByteArray("<!-- -->") << QStringLiteral("2000") << Refused
        << QStringLiteral("Downloader::ReleaseRefused") << QStringLiteral("Updater::ReleaseRefused");
    QTest::newRow("older than the accepted release")
        << QByteArray() << QStringLiteral("999") << Refused
        << QStringLiteral("Downloader::ReleaseRefused release timestamp 999 is older than 1000")
        << QStringLiteral("Updater::ReleaseRefused release timestamp 999 is older than 1000");
}

void tst_SignedRelease::verdictComesFromOffTheRunsThread()
{
    QFETCH(QByteArray, tail);
    QFETCH(QString, timestamp);
    QFETCH(QString, expected);
    QFETCH(QString, decision);
    QFETCH(QString, heard);

    QTemporaryDir game;
    TestUtil::ScopedCurrentDir inGame(game.path());
    QString reason;
    QVERIFY(RollbackStore(game.path()).accept(1000, &reason));
    QVERIFY(TestUtil::writeFile(QStringLiteral("version.xml"), "the manifest accepted before"));
    PublishedFolder published;
    published.files = {{QStringLiteral("Main.exe"), "game"}};
    QVERIFY(TestUtil::writeFile(QStringLiteral("Main.exe"), "game")); // nothing left to fetch
    const QByteArray manifest = published.manifest();
    const QByteArray signature =
        signatureOf(manifest, operatorKey, {QStringLiteral("-t"), QStringLiteral("timestamp:") + timestamp});
    QVERIFY(!signature.isEmpty());
    QVERIFY(leaveUnverified(manifest + tail, signature));

    Downloader worker(signedOptions(1, operatorKey.publicLine)); // never started: the test reports
    UpdateRun run(operatorKey.publicLine);
    run.attach(&worker);
    QSignalSpy status(&run, &UpdateRun::status);
    QSignalSpy play(&run, &UpdateRun::playAllowed);
    TraceCapture trace;
    emit run.releaseFetch()->fetched(true, true, true);
    QCOMPARE(status.size(), 0); // decided elsewhere, heard later
    QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty() && status.last().first().toString() == expected, Patience);

    const QStringList lines = trace.lines();
    QVERIFY2(firstStarting(lines, decision) < firstStarting(lines, heard), qPrintable(lines.join('\n')));
    QVERIFY2(firstStarting(lines, heard) < lines.size(), qPrintable(lines.join('\n')));
    QVERIFY(trace.saidOffMainThread(decision));
    QCOMPARE(play.size(), 1);
    QCOMPARE(play.first().first().toBool(), expected == Success);
    if (expected == Success) {
        QCOMPARE(status.first().first().toString(), QStringLiteral("Kiểm tra tập tin hiện tại"));
        QCOMPARE(TestUtil::readFile(QStringLiteral("version.xml")), manifest);
        QCOMPARE(RollbackStore(game.path()).highest(), qint64(2000));
    } else {
        QCOMPARE(status.size(), 1);
        QCOMPARE(TestUtil::readFile(QStringLiteral("version.xml")), QByteArray("the manifest accepted before"));
        QCOMPARE(RollbackStore(game.path()).highest(), qint64(1000));
    }
    QVERIFY(!QFile::exists(QStringLiteral("version.xml.pellwick-unverified")));
    QVERIFY(!QFile::exists(QStringLiteral("version.xml.minisig.pellwick-unverified")));
}

// A run that goes away while a large release is being checked (the window closed) waits for
// the check to end, so the folder is not left half-way, and hears nothing of it.
void tst_SignedRelease::runDestroyedMidCheckHearsNothing()
{
    QTemporaryDir game;
    TestUtil::ScopedCurrentDir inGame(game.path());
    const QByteArray manifest(48 * 1024 * 1024, 'm');
    const QByteArray signature =
        signatureOf(manifest, operatorKey, {QStringLiteral("-t"), QStringLiteral("timestamp:3000")});
    QVERIFY(!signature.isEmpty());
    QVERIFY(leaveUnverified(manifest, signature));

    Downloader worker(signedOptions(1, operatorKey.publicLine));
    auto *run = new UpdateRun(operatorKey.publicLine);
    run->attach(&worker);
    QSignalSpy status(run, &UpdateRun::status);
    QSignalSpy play(run, &UpdateRun::playAllowed);
    TraceCapture trace;
    emit run->releaseFetch()->fetched(true, true, true);
    delete run;
    // Whatever was posted for the run before it went is handled now, or never.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    QCOMPARE(status.size(), 0);
    QCOMPARE(play.size(), 0);
    const QStringList lines = trace.lines();
    QVERIFY(firstStarting(lines, QStringLiteral("Downloader::ReleaseAccepted 3000")) < lines.size());
    QCOMPARE(firstStarting(lines, QStringLiteral("Updater::")), int(lines.size()));
    QCOMPARE(TestUtil::readFile(QStringLiteral("version.xml")), manifest);
    QCOMPARE(RollbackStore(game.path()).highest(), qint64(3000));
    QVERIFY(!QFile::exists(QStringLiteral("version.xml.pellwick-unverified")));
    QVERIFY(!QFile::exists(QStringLiteral("version.xml.minisig.pellwick-unverified")));
}

QTEST_MAIN(tst_SignedRelease)
// A launcher built with several keys takes a release signed by any one of them, and no other.
void tst_SignedRelease::rotatedKey_data()
{
    QTest::addColumn<bool>("signedByOther");
    QTest::addColumn<bool>("knowsOther");
    QTest::addColumn<QString>("expected");
    QTest::newRow("old key, launcher knows both") << false << true << Success;
    QTest::newRow("new key, launcher knows both") << true << true << Success;
    QTest::newRow("new key, launcher knows the old one only") << true << false << Refused;
}

void tst_SignedRelease::rotatedKey()
{
    QFETCH(bool, signedByOther);
    QFETCH(bool, knowsOther);
    QFETCH(QString, expected);
    QTemporaryDir game;
    TestUtil::ScopedCurrentDir inGame(game.path());
    QVERIFY(TestUtil::writeFile(QStringLiteral("Main.exe"), "old"));

    SignedServer server;
    server.published.files = {{QStringLiteral("Main.exe"), "new"}};
    server.manifest = server.published.manifest();
    server.signature = signatureOf(server.manifest, signedByOther ? otherKey : operatorKey,
                                   {QStringLiteral("-t"), QStringLiteral("timestamp:3000")});
    const QByteArray keys = knowsOther ? operatorKey.publicLine + '\n' + otherKey.publicLine : operatorKey.publicLine;
    Updater w(signedOptions(server.server.port(), keys));
    QTRY_COMPARE_WITH_TIMEOUT(TestUtil::statusLine(&w), expected, Patience);
    QCOMPARE(TestUtil::readFile(QStringLiteral("Main.exe")), QByteArray(expected == Success ? "new" : "old"));
}

// The main server has the manifest and says it has no signature; the mirrors that might have
// one cannot be reached. The release is the unsigned one the server gave, not an outage.
void tst_SignedRelease::unsignedAnswerWithMirrorsDown()
{
    QTemporaryDir game;
    TestUtil::ScopedCurrentDir inGame(game.path());
    QVERIFY(TestUtil::writeFile(QStringLiteral("Main.exe"), "old"));
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    SignedServer server;
    server.published.files = {{QStringLiteral("Main.exe"), "new"}};
    server.manifest = server.published.manifest();
    // server.signature stays null: 404
    DownloaderOptions options = signedOptions(server.server.port(), operatorKey.publicLine);
    options.mirrors = {QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort))};
    TraceCapture trace;
    Updater w(options);
    QTRY_COMPARE_WITH_TIMEOUT(TestUtil::statusLine(&w), Refused, Patience);
    QVERIFY(w.findChild<QPushButton *>(QStringLiteral("launchGame"))->isEnabled());
    QCOMPARE(TestUtil::readFile(QStringLiteral("Main.exe")), QByteArray("old"));
    QVERIFY2(firstStarting(trace.lines(), QStringLiteral("Downloader::ManifestMirror")) < trace.lines().size(),
             "the mirror was asked");
}

#include "tst_signedrelease.moc"
