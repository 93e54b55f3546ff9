// A manifest that arrives but cannot be used says nothing about the game folder: the window
// takes the road of a manifest that never arrived, and leaves every file as it was.
#include "gui/app/updater.h"
#include "core/update/manifest.h"
#include "support/httptestserver.h"
#include "support/publishedfolder.h"
#include "support/testutil.h"

#include <QDir>
#include <QDirIterator>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString Failure = QStringLiteral("Không thể kết nối máy chủ cập nhật");
const QString Success = QStringLiteral("Cập nhật thành công! Bạn có thể vào game bây giờ!");
const int Patience = 30000;

using TestUtil::Files;
using TestUtil::snapshot;

}

class tst_UnusableManifest : public QObject
{
    Q_OBJECT

private slots:
    void failureRoad_data();
    void failureRoad();
    void listsNothingIsSuccess();
};

void tst_UnusableManifest::failureRoad_data()
{
    QTest::addColumn<QByteArray>("manifest");

    const QByteArray good = "<R><FileProperties FileName=\"Main.exe\" md5=\"0123456789abcdef0123456789abcdef\" Size=\"3\"/></R>";
    QTest::newRow("html sign-in page") << QByteArray("<!DOCTYPE html><html><body><form>Sign in</form></body></html>");
    QTest::newRow("truncated") << good.left(good.size() - 5);
    QTest::newRow("dtd") << QByteArray("<!DOCTYPE R [<!ENTITY a \"b\">]>" + good);
    QByteArray deep;
    for (int i = 0; i < MaxManifestDepth + 1; ++i)
        deep = "<G>" + deep + "</G>";
    QTest::newRow("too deep") << deep;
    QByteArray nul = good;
    nul.insert(nul.indexOf("Main"), '\0');
    QTest::newRow("nul byte") << nul;
    QTest::newRow("invalid utf-8") << QByteArray("<R><FileProperties FileName=\"\xc3\x28\"/></R>");
    QTest::newRow("json") << QByteArray("{\"files\": [{\"name\": \"Main.exe\"}]}");
    QTest::newRow("white space only") << QByteArray(" \r\n\t \n");
    QByteArray attributes = "<R><FileProperties FileName=\"a\"";
    for (int i = 0; i < 17; ++i)
        attributes += " x" + QByteArray::number(i) + "=\"\"";
    QTest::newRow("too many attributes") << attributes + "/></R>";
    QTest::newRow("utf-7") << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-7\"?><R><FileProperties FileName+AD0-\"Main.exe\" "
                                         "md5+AD0-\"0123456789abcdef0123456789abcdef\" Size+AD0-\"3\"/></R>");
    QTest::newRow("over 64 MiB") << good + QByteArray(int(MaxManifestBytes), ' ');
}

void tst_UnusableManifest::failureRoad()
{
    QFETCH(QByteArray, manifest);
    QTemporaryDir game;
    TestUtil::ScopedCurrentDir inGame(game.path());
    const Files before{{"Main.exe", "old"}, {"Pellwick_old.exe", "previous launcher"}, {"Data/a.pak", "a"}};
    for (auto it = before.begin(); it != before.end(); ++it)
        QVERIFY(TestUtil::writeFile(it.key(), it.value()));

    PublishedFolder published;
    published.files = {{QStringLiteral("Main.exe"), "new"}};
    published.manifestOverride = manifest;
    HttpTestServer server([&published](const HttpTestServer::Request &r) { return published.serve(r); });
    Updater w(QStringLiteral("127.0.0.1"), server.port());
    QTRY_COMPARE_WITH_TIMEOUT(TestUtil::statusLine(&w), Failure, Patience);
    QVERIFY(w.findChild<QPushButton *>(QStringLiteral("launchGame"))->isEnabled());
    QTest::qWait(200); // nothing else may follow
    QCOMPARE(TestUtil::statusLine(&w), Failure);
    QCOMPARE(server.requestedPaths(), QList<QByteArray>{"/zeph2/version.xml"});
    Files after = snapshot(game.path());
    after.remove(QStringLiteral("version.xml"));
    QCOMPARE(after, before);
}

void tst_UnusableManifest::listsNothingIsSuccess()
{
    QTemporaryDir game;
    TestUtil::ScopedCurrentDir inGame(game.path());
    QVERIFY(TestUtil::writeFile(QStringLiteral("Main.exe"), "client"));
    PublishedFolder published;
    published.manifestOverride = "<?xml version=\"1.0\"?>\n<FolderProperties FolderName=\".\">\n</FolderProperties>\n";
    HttpTestServer server([&published](const HttpTestServer::Request &r) { return published.serve(r); });
    Updater w(QStringLiteral("127.0.0.1"), server.port());
    QTRY_COMPARE_WITH_TIMEOUT(TestUtil::statusLine(&w), Success, Patience);
    QVERIFY(w.findChild<QPushButton *>(QStringLiteral("launchGame"))->isEnabled());
}

QTEST_MAIN(tst_UnusableManifest)
#include "tst_unusablemanifest.moc"
