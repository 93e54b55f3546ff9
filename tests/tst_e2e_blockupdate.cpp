#include "core/blocks/blockfilejob.h"
#include "core/blocks/blockupdate.h"
#include "core/net/downloader.h"
#include "core/publish/manifestwriter.h"
#include "core/manifest/manifest.h"
#include "core/update/updaterun.h"
#include "support/downloaderdriver.h"
#include "support/nginxserver.h"
#include "support/testca.h"
#include "support/testutil.h"
#include "support/updaterunthread.h"

#include <QCryptographicHash>
#include "core/net/httpengine.h"
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// A real block update: the operators' tool publishes a large file with its block map, nginx
// serves the folder as an update server does, and the job turns the player's old copy into the
// new file, byte for byte, with what nginx's access log says it sent.
class tst_E2eBlockUpdate : public QObject
{
    Q_OBJECT

private slots:
    void blockUpdateThroughNginx_data();
    void blockUpdateThroughNginx();
    void updateRunThroughNginx();
};

void tst_E2eBlockUpdate::blockUpdateThroughNginx_data()
{
    QTest::addColumn<bool>("http2");
    QTest::newRow("HTTP/1.1") << false;
    QTest::newRow("HTTP/2 over TLS") << true;
}

// Over HTTP/1.1 and HTTP/2 alike, the ranges go several to a request and nginx answers them
// as multipart/byteranges.
void tst_E2eBlockUpdate::blockUpdateThroughNginx()
{
    QFETCH(bool, http2);
    QTemporaryDir certificates;
    TestCa::Issued ca, serverCertificate;
    if (http2) {
        if (TestCa::program().isEmpty())
            QSKIP("openssl is not installed");
        ca = TestCa::makeCa(certificates.path(), QStringLiteral("ca"));
        serverCertificate = TestCa::issueServer(ca, certificates.path(), QStringLiteral("server"));
    }
    constexpr int MiB = 1024 * 1024;
    QTemporaryDir published, game;
    QVERIFY(published.isValid() && game.isValid());
    const QByteArray newFile = TestUtil::randomBytes(6 * MiB + 123, 2201);
    QByteArray oldFile = newFile;
    // Two changed regions, a 1 KiB insertion near the start and a cut near the end.
    for (int i = 0; i < 20000; ++i)
        oldFile[2 * MiB + i] = char(oldFile.at(2 * MiB + i) ^ 0x3c);
    for (int i = 0; i < 5000; ++i)
        oldFile[5 * MiB + 3 * i] = char(oldFile.at(5 * MiB + 3 * i) ^ 0x3c);
    oldFile.insert(1000, TestUtil::randomBytes(1024, 7));
    oldFile.remove(6 * MiB - 4096, 512);
    QVERIFY(TestUtil::writeFile(published.filePath("Data/big.pak"), newFile));
    QVERIFY(TestUtil::writeFile(published.filePath("small.txt"), "small"));
    QVERIFY(TestUtil::writeFile(game.filePath("Data/big.pak"), oldFile));

    const PublishResult result = publishFolder(published.path());
    QVERIFY(result.problems.isEmpty());
    Manifest manifest;
    QVERIFY(parseManifest(result.manifest, &manifest));
    ManifestFile entry;
    for (const ManifestFile &f : manifest.entries) {
        if (f.file == "big.pak")
            entry = f;
    }
    QCOMPARE(entry.blockMap, QStringLiteral("big.pak.pellwick-blockmap"));

    NginxServer::Options options;
    options.root = published.path();
    options.port = TestUtil::freePort();
    if (http2) {
        options.certificate = serverCertificate.certificate;
        options.certificateKey = serverCertificate.key;
        options.http2 = true;
    }
    NginxServer nginx(options);
    QString error;
    QVERIFY2(nginx.start(&error), qPrintable(error));

    HttpEngine engine;
    BlockUpdate::Source source;
    source.engine = &engine;
    source.fileUrl = QUrl(nginx.baseUrl() + "/zeph2/Data/big.pak");
    if (http2) {
        source.endpoint.base = QUrl(nginx.baseUrl());
        source.endpoint.caPem = TestUtil::readFile(ca.certificate);
    }
    BlockUpdate::Target target;
    target.size = entry.size;
    target.md5 = entry.md5;
    target.sha256 = entry.sha256;
    target.blockMap = entry.blockMap;
    target.blockMapSha256 = entry.blockMapSha256;
    target.oldPath = game.filePath("Data/big.pak");
    target.partPath = game.filePath("Data/big.pak.pellwick-blocks");
    BlockUpdate job(source, target);
    QSignalSpy finished(&job, &BlockUpdate::finished);
    job.start();
    QVERIFY(finished.wait(120000));
    QVERIFY2(job.outcome() == BlockUpdate::Outcome::Done, qPrintable(job.reason()));
    QVERIFY(TestUtil::readFile(target.partPath) == newFile);
    QVERIFY(TestUtil::readFile(target.oldPath) == oldFile);

    // nginx logs a request when its response has ended: wait for the last one.
    QTRY_COMPARE_WITH_TIMEOUT(nginx.requests().size(), job.requests(), 10000);
    qint64 served = 0;
    for (const NginxServer::Request &r : nginx.requests()) {
        QCOMPARE(r.method, QStringLiteral("GET"));
        const bool isMap = r.path == "/zeph2/Data/big.pak.pellwick-blockmap";
        QVERIFY2(isMap || r.path == "/zeph2/Data/big.pak", qPrintable(r.path));
        QCOMPARE(r.status, isMap ? 200 : 206);
        QCOMPARE(r.protocol, http2 ? QStringLiteral("HTTP/2.0") : QStringLiteral("HTTP/1.1"));
        served += r.bodyBytes;
    }
    // The map, then the changed regions in one request.
    QCOMPARE(job.requests(), 2);
    QCOMPARE(served, job.travelled());
    // The map (0.25 %) and the blocks the changes touch: far below the file.
    QVERIFY2(served < newFile.size() / 20, qPrintable(QString::number(served)));
    qInfo("served %lld of %lld bytes in %d requests", served, qint64(newFile.size()), job.requests());
}

// The launcher's own road: an update run and its worker on a thread of their own, against
// nginx behind a password. After the password prompt the changed archive is brought up to
// date by blocks (the map and the ranges asked for with the player's credentials), the other
// file is fetched whole, and nginx sent a small part of the archive.
void tst_E2eBlockUpdate::updateRunThroughNginx()
{
    constexpr int MiB = 1024 * 1024;
    QTemporaryDir published, game;
    QVERIFY(published.isValid() && game.isValid());
    const QByteArray newFile = TestUtil::randomBytes(8 * MiB + 77, 2202);
    QByteArray oldFile = newFile;
    for (int region : {1, 4, 7})
        for (int i = 0; i < 3000; ++i)
            oldFile[region * MiB + i] = char(oldFile.at(region * MiB + i) ^ 0x5a);
    QVERIFY(TestUtil::writeFile(published.filePath("Data/world.pak"), newFile));
    QVERIFY(TestUtil::writeFile(published.filePath("small.txt"), "small"));
    QVERIFY(TestUtil::writeFile(game.filePath("Data/world.pak"), oldFile));
    const PublishResult result = publishFolder(published.path());
    QVERIFY(result.problems.isEmpty());
    QVERIFY(TestUtil::writeFile(published.filePath("version.xml"), result.manifest));

    NginxServer::Options options;
    options.root = published.path();
    options.port = TestUtil::freePort();
    options.userName = QStringLiteral("anonymous");
    options.password = QStringLiteral("pw");
    NginxServer nginx(options);
    QString error;
    QVERIFY2(nginx.start(&error), qPrintable(error));

    TestUtil::ScopedCurrentDir inGame(game.path());
    const DownloaderOptions server = loopbackOptions(nginx.port());
    UpdateRunThread update(server);
    update.worker->setFileJobMaker(std::make_shared<BlockFileJobMaker>());
    QSignalSpy demanded(&update.run, &UpdateRun::passwordDemanded);
    QSignalSpy status(&update.run, &UpdateRun::status);
    const auto last = [&status] { return status.isEmpty() ? QString() : status.last().first().toString(); };
    update.start();
    QVERIFY(demanded.wait(30000));
    QMetaObject::invokeMethod(update.worker, "Login", Qt::QueuedConnection, Q_ARG(QString, QStringLiteral("pw")));
    update.run.loggedIn();
    QTRY_COMPARE_WITH_TIMEOUT(last(), QStringLiteral("Cập nhật thành công! Bạn có thể vào game bây giờ!"), 120000);
    QCOMPARE(demanded.count(), 1);
    QVERIFY(TestUtil::readFile(QStringLiteral("Data/world.pak")) == newFile);
    QCOMPARE(TestUtil::readFile(QStringLiteral("small.txt")), QByteArray("small"));
    QVERIFY(!QFile::exists(QStringLiteral("Data/world.pak.pellwick-part")));
    QVERIFY(!QFile::exists(QStringLiteral("Data/world.pak.pellwick-blocks")));

    // Of the archive, only the map and ranges were sent, each once, with the credentials: the
    // three ranges in one request, which nginx answers as multipart/byteranges.
    qint64 served = 0;
    int maps = 0;
    int ranges = 0;
    for (const NginxServer::Request &r : nginx.requests()) {
        if (r.status == 401)
            continue;
        if (r.path == "/zeph2/Data/world.pak.pellwick-blockmap") {
            ++maps;
        } else if (r.path == "/zeph2/Data/world.pak") {
            QCOMPARE(r.status, 206);
            ++ranges;
        } else {
            continue;
        }
        QCOMPARE(r.userName, QStringLiteral("anonymous"));
        served += r.bodyBytes;
    }
    QCOMPARE(maps, 1);
    QCOMPARE(ranges, 1);
    QVERIFY2(served < newFile.size() / 50, qPrintable(QString::number(served)));
    qInfo("the update run fetched %lld of %lld bytes of the archive", served, qint64(newFile.size()));
}

QTEST_GUILESS_MAIN(tst_E2eBlockUpdate)
#include "tst_e2e_blockupdate.moc"
