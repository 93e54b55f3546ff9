// Whole update passes of the main window against a loopback update server: the queue is
// fetched, a new check pass follows, and the play button comes alive only when a pass finds
// nothing to fetch.
#include "gui/app/updater.h"
#include "support/httptestserver.h"
#include "support/publishedfolder.h"
#include "support/testutil.h"

#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString Success = QStringLiteral("Cập nhật thành công! Bạn có thể vào game bây giờ!");
const int Patience = 20000;
}

class TestUpdateStages : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir game;
    std::unique_ptr<TestUtil::ScopedCurrentDir> inGame;
    PublishedFolder published;
    std::unique_ptr<HttpTestServer> server;

    QString status(Updater &w) const { return TestUtil::statusLine(&w); }

    bool playEnabled(Updater &w) const
    {
        return w.findChild<QPushButton *>(QStringLiteral("launchGame"))->isEnabled();
    }

    int requestsFor(const QByteArray &path) const
    {
        return int(server->requestedPaths().count(path));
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

    void nothingToFetch()
    {
        published.files = {{QStringLiteral("Main.exe"), "client"}};
        QVERIFY(TestUtil::writeFile(QStringLiteral("Main.exe"), "client"));
        QVERIFY(TestUtil::writeFile(QStringLiteral("Pellwick_old.exe"), "previous launcher"));
        Updater w(QStringLiteral("127.0.0.1"), server->port());
        QVERIFY(!playEnabled(w));
        QTRY_COMPARE_WITH_TIMEOUT(status(w), Success, Patience);
        QVERIFY(playEnabled(w));
        for (const char *bar : {"downloadProgress", "downloadProgress_C"}) {
            auto *b = w.findChild<QProgressBar *>(QLatin1String(bar));
            QCOMPARE(b->maximum(), 100);
            QCOMPARE(b->value(), 100);
        }
        QVERIFY(!QFile::exists(QStringLiteral("Pellwick_old.exe")));
        QCOMPARE(server->requestedPaths(), QList<QByteArray>{"/zeph2/version.xml"});
    }

    void changedMissingAndNestedFilesAreFetched()
    {
        QByteArray big(3 * 1024 * 1024 + 17, 'x');
        for (int i = 0; i < big.size(); i += 4096)
            big[i] = char(i / 4096);
        published.files = {{QStringLiteral("Main.exe"), "new client"},
                           {QStringLiteral("Data/Maps/world one.map"), big},
                           {QStringLiteral("Data/zeph.ini"), "ok"}};
        QVERIFY(TestUtil::writeFile(QStringLiteral("Main.exe"), "old client"));
        QVERIFY(TestUtil::writeFile(QStringLiteral("Data/zeph.ini"), "ok"));
        Updater w(QStringLiteral("127.0.0.1"), server->port());
        QTRY_COMPARE_WITH_TIMEOUT(status(w), Success, Patience);
        QVERIFY(playEnabled(w));
        QCOMPARE(TestUtil::readFile(QStringLiteral("Main.exe")), QByteArray("new client"));
        QCOMPARE(TestUtil::readFile(QStringLiteral("Data/Maps/world one.map")), big);
        QCOMPARE(requestsFor("/zeph2/Data/zeph.ini"), 0); // up to date: never fetched
        QCOMPARE(requestsFor("/zeph2/Main.exe"), 1);
        QCOMPARE(requestsFor("/zeph2/Data/Maps/world%20one.map"), 1);
        QCOMPARE(requestsFor("/zeph2/version.xml"), 1); // later passes reread the local copy
    }

    void manifestUnavailable_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("server down") << 0;
        QTest::newRow("500") << 1;
        QTest::newRow("empty body") << 2;
        QTest::newRow("closed mid-body") << 3;
    }

    void manifestUnavailable()
    {
        QFETCH(int, kind);
        quint16 port = server->port();
        if (kind == 0)
            server.reset(); // nothing listens there any more
        else
            server->setHandler([kind](const HttpTestServer::Request &) {
                if (kind == 1)
                    return HttpTestServer::Response::error(500, "Internal Server Error", "oops");
                if (kind == 2)
                    return HttpTestServer::Response::ok(QByteArray());
                return HttpTestServer::Response::partial("<FolderProperties>", 5000,
                                                         HttpTestServer::Delivery::Close);
            });
        Updater w(QStringLiteral("127.0.0.1"), port);
        QTRY_COMPARE_WITH_TIMEOUT(status(w), QStringLiteral("Không thể kết nối máy chủ cập nhật"), Patience);
        QVERIFY(playEnabled(w)); // players are not locked out while the server is down
    }

    void fileThatNeverMatchesStopsAfterThreePasses()
    {
        published.files = {{QStringLiteral("Data/bad.pak"), "what the server sends"}};
        published.digestOverride = {{QStringLiteral("Data/bad.pak"), md5Hex("what the manifest promises")}};
        Updater w(QStringLiteral("127.0.0.1"), server->port());
        QTRY_COMPARE_WITH_TIMEOUT(status(w), QStringLiteral("Không tải được tập tin: Data/bad.pak"), Patience);
        QVERIFY(!playEnabled(w));
        QCOMPARE(requestsFor("/zeph2/Data/bad.pak"), 3);
        QTest::qWait(500);
        QCOMPARE(requestsFor("/zeph2/Data/bad.pak"), 3);
    }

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
        Updater w(QStringLiteral("127.0.0.1"), server->port());
        QTRY_COMPARE_WITH_TIMEOUT(status(w), Success, Patience);
        QCOMPARE(TestUtil::readFile(victim), QByteArray("keep me"));
        QCOMPARE(TestUtil::readFile(QStringLiteral("fine.txt")), QByteArray("evil"));
        QCOMPARE(server->requestedPaths(), (QList<QByteArray>{"/zeph2/version.xml", "/zeph2/fine.txt"}));
        QVERIFY(!QFile::exists(QDir(game.path()).absoluteFilePath(QStringLiteral("../escape.txt"))));
    }

    void quittingDuringATransferIsClean()
    {
        server->setHandler([this](const HttpTestServer::Request &r) {
            if (r.path.endsWith("/version.xml"))
                return published.serve(r);
            return HttpTestServer::Response::stall();
        });
        published.files = {{QStringLiteral("slow.pak"), "never arrives"}};
        {
            Updater w(QStringLiteral("127.0.0.1"), server->port());
            QTRY_VERIFY_WITH_TIMEOUT(requestsFor("/zeph2/slow.pak") == 1, Patience);
        } // destroying the window stops and joins the worker thread mid-transfer
        QVERIFY(true);
    }
};

QTEST_MAIN(TestUpdateStages)
#include "tst_updatestages.moc"
