// A manifest that arrives but cannot be used says nothing about the game folder: the window
// takes the road of a manifest that never arrived, and leaves every file as it was.
#include "gui/app/updater.h"
#include "core/manifest/manifest.h"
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
// The manifest is asked for at once; a slow machine (or wine, where a window takes seconds to
// come up) may take a while to start. Bounds only cost time on a row that is failing.
const int RequestPatience = 45000;
// Once it is served, the verdict follows as soon as it is read: bounded, so that a road that
// hangs fails each row quickly, and a wrong road fails at its first text.
const int VerdictPatience = 30000;

// The texts shown before the manifest has been judged: while it arrives (with its progress)
// and while it is read.
bool undecided(const QString &status)
{
    return status == QStringLiteral("Đang kết nối máy chủ") || status.startsWith(QStringLiteral("Đang tải"))
        || status == QStringLiteral("Kiểm tra tập tin hiện tại");
}

// Waits for the manifest request and then for the first text that is not an undecided one.
QString verdict(HttpTestServer &server, const QWidget &window)
{
    if (!QTest::qWaitFor([&server] { return !server.requestedPaths().isEmpty(); }, RequestPatience))
        return QStringLiteral("<no request>");
    if (!QTest::qWaitFor([&window] { return !undecided(TestUtil::statusLine(&window)); }, VerdictPatience))
        return QStringLiteral("<still at> ") + TestUtil::statusLine(&window);
    return TestUtil::statusLine(&window);
}

using TestUtil::Files;
using TestUtil::snapshot;

}

class tst_UnusableManifest : public QObject
{
    Q_OBJECT

private slots:
    void failureRoad_data();
    void failureRoad();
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
    // The declaration in little-endian UTF-16, naming the other order the body is written in.
    const auto utf16 = [](const QByteArray &text, bool bigEndian) {
        QByteArray out;
        for (const char c : text)
            out += bigEndian ? QByteArray(1, '\0') + c : QByteArray(1, c) + '\0';
        return out;
    };
    QTest::newRow("utf-16 declaration against its bytes")
        << utf16("<?xml version=\"1.0\" encoding=\"UTF-16BE\"?>", false) + utf16(good, true);
    QByteArray wide = "<R><FolderProperties FolderName=\"" + QByteArray(4000, 'L') + "\">";
    for (int i = 0; i < 2000; ++i)
        wide += "<FolderProperties FolderName=\"" + QByteArray::number(i) + "\"><FileProperties FileName=\"Main.exe\" md5=\"m\"/></FolderProperties>";
    QTest::newRow("long folder name over many folders") << wide + "</FolderProperties></R>";
    // Well-formed, and listing no file: pages and error documents that answer in the server's
    // place are no release, nor is an empty one.
    QTest::newRow("captive portal page") << QByteArray("<html><body>Sign in to the hotel network</body></html>");
    QTest::newRow("proxy error document") << QByteArray("<error><code>503</code></error>");
    QTest::newRow("empty release") << QByteArray("<?xml version=\"1.0\"?>\n<FolderProperties FolderName=\".\">\n</FolderProperties>\n");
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
    QCOMPARE(verdict(server, w), Failure);
    QVERIFY(w.findChild<QPushButton *>(QStringLiteral("launchGame"))->isEnabled());
    QTest::qWait(200); // nothing else may follow
    QCOMPARE(TestUtil::statusLine(&w), Failure);
    QCOMPARE(server.requestedPaths(), QList<QByteArray>{"/zeph2/version.xml"});
    Files after = snapshot(game.path());
    after.remove(QStringLiteral("version.xml"));
    QCOMPARE(after, before);
}

QTEST_MAIN(tst_UnusableManifest)
#include "tst_unusablemanifest.moc"
