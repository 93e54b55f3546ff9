#include "core/update/downloader.h"
#include "support/httptestserver.h"
#include "support/testutil.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

using Response = HttpTestServer::Response;
using Request = HttpTestServer::Request;
Q_DECLARE_METATYPE(HttpTestServer::Response)

namespace {

constexpr int Timeout = 10000;
const QByteArray ManifestPath = "/zeph2/version.xml";
const QByteArray Manifest = "<?xml version=\"1.0\"?><Files/>\n";
const QByteArray NotFoundBody = "<h1>Not Found</h1>";

// The worker writes its trace lines from its own thread.
QMutex messageMutex;
QStringList traceLines;
QStringList warnings;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&messageMutex);
        (type == QtDebugMsg ? traceLines : warnings).append(message);
    }
    if (type != QtDebugMsg)
        previousHandler(type, context, message);
}

QStringList captured(const QStringList &lines)
{
    QMutexLocker lock(&messageMutex);
    return lines;
}

HttpTestServer::Handler serve(const QHash<QByteArray, QByteArray> &files)
{
    return [files](const Request &request) {
        if (files.contains(request.path))
            return Response::ok(files.value(request.path));
        return Response::error(404, "Not Found", NotFoundBody);
    };
}

// Whether this process holds path open; false where that cannot be seen.
bool heldOpen(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty())
        return false;
    const QFileInfoList descriptors =
        QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System);
    for (const QFileInfo &descriptor : descriptors) {
        if (descriptor.symLinkTarget() == target)
            return true;
    }
    return false;
}

// Runs a Downloader on a thread of its own the way the main window does (started() runs
// Connect, finished() deletes it) and records on the test's thread what it reports.
class WorkerRun
{
public:
    explicit WorkerRun(quint16 port)
        : worker(new Downloader(QStringLiteral("127.0.0.1"), port))
    {
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, worker, &Downloader::Connect);
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        QObject::connect(worker, &Downloader::FileDownloaded, &receiver, [this](const QString &file) {
            events << QStringLiteral("downloaded:") + file;
            ticksAtLastFile = deltas.size();
        });
        QObject::connect(worker, &Downloader::NetworkError, &receiver, [this](const QString &message, bool heavy) {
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
            peakSpeed = qMax(peakSpeed, speed);
        });
        thread.start();
    }

    ~WorkerRun() { stop(); }

    void stop()
    {
        thread.quit();
        thread.wait();
    }

    void download(const QString &dir, const QString &file)
    {
        QMetaObject::invokeMethod(worker, [w = worker, dir, file] { w->DownloadFile(dir, file); },
                                  Qt::QueuedConnection);
    }

    void login(const QString &password)
    {
        QMetaObject::invokeMethod(worker, [w = worker, password] { w->Login(password); },
                                  Qt::QueuedConnection);
    }

    qint64 bytesReportedSince(int tick) const
    {
        qint64 sum = 0;
        for (int i = tick; i < deltas.size(); ++i)
            sum += deltas[i];
        return sum;
    }

    QObject receiver;
    QThread thread;
    QPointer<Downloader> worker;
    QStringList events;
    QList<int> deltas;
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
    void missingFileKeepsServerErrorBody();
    void passwordDemandWaitsForLogin();
    void reportsProgressWhileIdle();
    void reportsBytesAsTheyArrive();
    void restartsStalledTransferOnNewConnection();
    void manifestFailure_data();
    void manifestFailure();
    void stopsCleanlyWithTransferInFlight();

private:
    std::unique_ptr<QTemporaryDir> gameDir;
    std::unique_ptr<TestUtil::ScopedCurrentDir> inGameDir;
};

void tst_Downloader::initTestCase()
{
    previousHandler = qInstallMessageHandler(captureMessage);
}

void tst_Downloader::init()
{
    gameDir = std::make_unique<QTemporaryDir>();
    QVERIFY(gameDir->isValid());
    inGameDir = std::make_unique<TestUtil::ScopedCurrentDir>(gameDir->path());
    QMutexLocker lock(&messageMutex);
    traceLines.clear();
    warnings.clear();
}

void tst_Downloader::cleanup()
{
    inGameDir.reset();
    gameDir.reset();
}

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
    QCOMPARE(captured(traceLines).mid(0, 3),
             (QStringList{"Downloader::Connect", "Downloader::Login",
                          "Downloader::DownloadFile " + server.url(QString::fromLatin1(ManifestPath)).toString()}));
}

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
    QTest::newRow("reserved characters")
        << "" << "100%#1.txt" << QByteArray("/zeph2/100%25%231.txt") << QByteArray();
    QTest::newRow("non-ASCII") << "Dữ liệu/" << "ảnh.png"
                               << QByteArray("/zeph2/D%E1%BB%AF%20li%E1%BB%87u/%E1%BA%A3nh.png")
                               << QByteArray("old");
    QTest::newRow("manifest name in a sub-folder")
        << "sub/" << "version.xml" << QByteArray("/zeph2/sub/version.xml") << QByteArray();
}

void tst_Downloader::downloadsIntoGameFolder()
{
    QFETCH(QString, dir);
    QFETCH(QString, file);
    QFETCH(QByteArray, wirePath);
    QFETCH(QByteArray, oldContent);
    if (!oldContent.isEmpty())
        QVERIFY(TestUtil::writeFile(dir + file, oldContent));
    const QByteArray body = "new content";
    HttpTestServer server(serve({{ManifestPath, Manifest}, {wirePath, body}}));
    WorkerRun run(server.port());
    QTRY_COMPARE_WITH_TIMEOUT(run.events.size(), 1, Timeout);

    run.download(dir, file);
    QTRY_COMPARE_WITH_TIMEOUT(run.events, (QStringList{"downloaded:version.xml", "downloaded:" + file}),
                              Timeout);
    QCOMPARE(server.requestedPaths().last(), wirePath);
    QCOMPARE(TestUtil::readFile(dir + file), body);
}

void tst_Downloader::missingFileKeepsServerErrorBody()
{
    HttpTestServer server(serve({{ManifestPath, Manifest}}));
    WorkerRun run(server.port());
    QTRY_COMPARE_WITH_TIMEOUT(run.events.size(), 1, Timeout);

    run.download(QStringLiteral("Data/"), QStringLiteral("missing.dat"));
    QTRY_COMPARE_WITH_TIMEOUT(run.events,
                              (QStringList{"downloaded:version.xml", "error:Server error (203)",
                                           "downloaded:missing.dat"}),
                              Timeout);
    QCOMPARE(TestUtil::readFile(QStringLiteral("Data/missing.dat")), NotFoundBody);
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

    for (const QString &line : captured(traceLines)) {
        QVERIFY2(!line.contains(password) && !line.contains(QLatin1String(credentials.mid(6))),
                 qPrintable(line));
    }
    QStringList order;
    for (const QString &line : captured(traceLines))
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

    const int idleFrom = run.ticksAtLastFile;
    QTRY_VERIFY_WITH_TIMEOUT(run.deltas.size() >= idleFrom + 5, Timeout);
    const QList<int> idle = run.deltas.mid(idleFrom);
    QCOMPARE(idle.count(0), idle.size());
}

void tst_Downloader::reportsBytesAsTheyArrive()
{
    // More than one read buffer's worth, and the transfer stays open.
    const QByteArray arrived(300000, 'b');
    HttpTestServer server([&](const Request &request) {
        if (request.path == ManifestPath)
            return Response::ok(Manifest);
        return Response::partial(arrived, 1000000, HttpTestServer::Delivery::Hold);
    });
    WorkerRun run(server.port());
    QTRY_COMPARE_WITH_TIMEOUT(run.events.size(), 1, Timeout);
    const int from = run.deltas.size();
    run.download(QString(), QStringLiteral("big.bin"));

    QTRY_COMPARE_WITH_TIMEOUT(run.bytesReportedSince(from), qint64(arrived.size()), Timeout);
    QCOMPARE(QFileInfo(QStringLiteral("big.bin")).size(), qint64(arrived.size()));
    QTRY_VERIFY_WITH_TIMEOUT(run.peakSpeed > 0, Timeout);
    QCOMPARE(run.events.size(), 1);
}

void tst_Downloader::restartsStalledTransferOnNewConnection()
{
    int attempts = 0;
    HttpTestServer server([&](const Request &) {
        if (++attempts == 1)
            return Response::partial("<?xml stale", 5000, HttpTestServer::Delivery::Hold);
        return Response::ok(Manifest);
    });
    WorkerRun run(server.port());

    QTRY_COMPARE_WITH_TIMEOUT(run.events, QStringList{"downloaded:version.xml"}, 3 * Timeout);
    QCOMPARE(server.requestedPaths(), (QList<QByteArray>{ManifestPath, ManifestPath}));
    QVERIFY(server.requests().at(0).connection != server.requests().at(1).connection);
    QCOMPARE(TestUtil::readFile(QStringLiteral("version.xml")), Manifest);
    QVERIFY(captured(traceLines).contains(QStringLiteral("Downloader::Reconnect")));
}

void tst_Downloader::manifestFailure_data()
{
    QTest::addColumn<bool>("listening");
    QTest::addColumn<Response>("response");
    QTest::addColumn<QStringList>("events");

    const QString failed = QStringLiteral("manifest failed");
    QTest::newRow("connection refused")
        << false << Response() << QStringList{"error:Networking error (1)", failed};
    QTest::newRow("closed mid-body")
        << true << Response::partial("<?xml", 5000, HttpTestServer::Delivery::Close)
        << QStringList{"error:Networking error (2)", failed};
    QTest::newRow("server error") << true << Response::error(500, "Internal Server Error", "oops")
                                  << QStringList{"error:Server error (401)", failed};
    QTest::newRow("not found") << true << Response::error(404, "Not Found", NotFoundBody)
                               << QStringList{"error:Server error (203)", failed};
    QTest::newRow("empty body") << true << Response::ok(QByteArray()) << QStringList{failed};
    Response redirect = Response::error(302, "Found", Manifest);
    redirect.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere/version.xml")));
    QTest::newRow("redirect") << true << redirect << QStringList{failed};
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
        QVERIFY(refusing.listen(QHostAddress::LocalHost));
        port = refusing.serverPort();
        refusing.close();
    }
    WorkerRun run(port);

    QTRY_COMPARE_WITH_TIMEOUT(run.events, events, Timeout);
    // The transfer is over: later progress ticks bring nothing else.
    const int ticks = run.deltas.size();
    QTRY_VERIFY_WITH_TIMEOUT(run.deltas.size() >= ticks + 3, Timeout);
    QCOMPARE(run.events, events);
    QVERIFY(!QFile::exists(QStringLiteral("version.xml")));
}

void tst_Downloader::stopsCleanlyWithTransferInFlight()
{
    HttpTestServer server([](const Request &) { return Response::stall(); });
    auto run = std::make_unique<WorkerRun>(server.port());
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, Timeout);
    QThread *destroyedOn = nullptr;
    QObject::connect(run->worker, &QObject::destroyed, [&destroyedOn] { destroyedOn = QThread::currentThread(); });
    if (QDir(QStringLiteral("/proc/self/fd")).exists())
        QVERIFY(heldOpen(QStringLiteral("version.xml")));

    run->stop();
    QVERIFY(run->worker.isNull());
    QCOMPARE(destroyedOn, &run->thread);
    QVERIFY(!heldOpen(QStringLiteral("version.xml")));
    run.reset();
    QCOMPARE(captured(warnings), QStringList());
}

QTEST_GUILESS_MAIN(tst_Downloader)
#include "tst_downloader.moc"
