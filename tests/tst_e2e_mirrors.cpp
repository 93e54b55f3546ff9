#include "core/net/downloader.h"
#include "core/publish/manifestwriter.h"
#include "core/update/updaterun.h"
#include "support/downloaderdriver.h"
#include "support/nginxserver.h"
#include "support/numberedfiles.h"
#include "support/testutil.h"
#include "support/tracecapture.h"
#include "support/updaterunthread.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// An update through three nginx servers on 127.0.0.1: the main one healthy, one mirror stopped
// (SIGTERM) in the middle of the update, one mirror serving a wrong copy of one file.
namespace {

constexpr int Patience = 120000;
constexpr int FileCount = 40;

const NumberedFiles Served(QStringLiteral("Data/m%1.pak"), 2, 200 * 1024, 1, 100);

}

class tst_E2eMirrors : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { trace = std::make_unique<TraceCapture>(); }
    void updateSurvivesAStoppedAndALyingMirror();

private:
    std::unique_ptr<TraceCapture> trace;
};

void tst_E2eMirrors::updateSurvivesAStoppedAndALyingMirror()
{
    QTemporaryDir published, lying, game;
    QVERIFY(published.isValid() && lying.isValid() && game.isValid());
    for (int i = 0; i < FileCount; ++i) {
        QVERIFY(TestUtil::writeFile(published.filePath(Served.name(i)), Served.content(i)));
        QByteArray copy = Served.content(i);
        // The lying mirror's copy of one file: same length, one byte off.
        if (i == 1)
            copy[5000] = char(copy.at(5000) ^ 0x55);
        QVERIFY(TestUtil::writeFile(lying.filePath(Served.name(i)), copy));
    }
    const PublishResult result = publishFolder(published.path());
    QVERIFY(result.problems.isEmpty());
    QVERIFY(TestUtil::writeFile(published.filePath(QStringLiteral("version.xml")), result.manifest));

    // The mirrors send slowly enough that the update is still under way when one is stopped.
    NginxServer::Options mainOptions;
    mainOptions.root = published.path();
    mainOptions.rateLimit = 2 * 1024 * 1024;
    mainOptions.port = TestUtil::freePort();
    NginxServer main(mainOptions);
    NginxServer::Options stoppedOptions = mainOptions;
    stoppedOptions.port = TestUtil::freePort();
    NginxServer stopped(stoppedOptions);
    NginxServer::Options lyingOptions = mainOptions;
    lyingOptions.root = lying.path();
    lyingOptions.port = TestUtil::freePort();
    NginxServer liar(lyingOptions);
    QString error;
    QVERIFY2(main.start(&error), qPrintable(error));
    QVERIFY2(stopped.start(&error), qPrintable(error));
    QVERIFY2(liar.start(&error), qPrintable(error));

    TestUtil::ScopedCurrentDir inGame(game.path());
    DownloaderOptions options = loopbackOptions(main.port());
    // The liar comes first among the mirrors: the first round of requests gives it the second
    // file, the one it has a wrong copy of.
    options.mirrors = {QUrl(liar.baseUrl()), QUrl(stopped.baseUrl())};
    UpdateRunThread update(options);
    QSignalSpy play(&update.run, &UpdateRun::playAllowed);
    update.start();

    // In the middle: a quarter of the files are in place.
    auto arrived = [&] {
        int count = 0;
        for (int i = 0; i < FileCount; ++i)
            count += QFileInfo::exists(game.filePath(Served.name(i))) ? 1 : 0;
        return count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(arrived() >= FileCount / 4 || !play.isEmpty(), Patience);
    QVERIFY(play.isEmpty());
    stopped.stop();
    QVERIFY(play.wait(Patience));
    update.stop();

    QCOMPARE(play.first().first().toBool(), true);
    for (int i = 0; i < FileCount; ++i)
        QVERIFY2(TestUtil::readFile(game.filePath(Served.name(i))) == Served.content(i), qPrintable(Served.name(i)));
    // No wrong byte stays behind, not even in a part file.
    for (const QString &path : TestUtil::snapshot(game.path()).keys())
        QVERIFY2(!path.endsWith(QStringLiteral(".pellwick-part")), qPrintable(path));
    // The stopped mirror took part before it went away.
    QVERIFY(trace->count({QStringLiteral("Downloader::DownloadFile"), stopped.baseUrl()}) > 0);
    QCOMPARE(trace->count({QStringLiteral("Downloader::MirrorDropped")}), 1);
    QCOMPARE(trace->count({QStringLiteral("Downloader::MirrorDropped"), liar.baseUrl()}), 1);
    QCOMPARE(trace->count({QStringLiteral("Downloader::MirrorDropped"), Served.name(1)}), 1);
    // The manifest came from the main server alone.
    QCOMPARE(stopped.getCount(QStringLiteral("/zeph2/version.xml")), 0);
    QCOMPARE(liar.getCount(QStringLiteral("/zeph2/version.xml")), 0);
}

QTEST_GUILESS_MAIN(tst_E2eMirrors)
#include "tst_e2e_mirrors.moc"
