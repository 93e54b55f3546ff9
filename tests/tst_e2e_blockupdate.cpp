#include "core/blocks/blockupdate.h"
#include "core/publish/manifestwriter.h"
#include "core/update/manifest.h"
#include "support/nginxserver.h"
#include "support/testutil.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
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
    void blockUpdateThroughNginx();
};

void tst_E2eBlockUpdate::blockUpdateThroughNginx()
{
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
    NginxServer nginx(options);
    QString error;
    QVERIFY2(nginx.start(&error), qPrintable(error));

    QNetworkAccessManager manager;
    BlockUpdate::Source source;
    source.manager = &manager;
    source.fileUrl = QUrl(nginx.baseUrl() + "/zeph2/Data/big.pak");
    BlockUpdate::Target target;
    target.size = entry.size;
    target.md5 = entry.md5;
    target.sha256 = entry.sha256;
    target.blockMap = entry.blockMap;
    target.blockMapSha256 = entry.blockMapSha256;
    target.oldPath = game.filePath("Data/big.pak");
    target.partPath = game.filePath("Data/big.pak.blocks.pellwick-part");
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
        served += r.bodyBytes;
    }
    QCOMPARE(served, job.travelled());
    // The map (0.25 %) and the blocks the changes touch: far below the file.
    QVERIFY2(served < newFile.size() / 20, qPrintable(QString::number(served)));
    qInfo("served %lld of %lld bytes in %d requests", served, qint64(newFile.size()), job.requests());
}

QTEST_GUILESS_MAIN(tst_E2eBlockUpdate)
#include "tst_e2e_blockupdate.moc"
