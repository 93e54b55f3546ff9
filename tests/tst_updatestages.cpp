// Whole update passes as the main window shows them, against a loopback update server: the
// play button comes alive only when a pass finds nothing to fetch, the bars and the status line
// follow, and the window owns the worker and the password prompt. The pass rules themselves are
// tested against the update run (tst_updaterun).
#include "gui/app/updater.h"
#include "gui/update/password.h"
#include "support/modalpoll.h"
#include "support/httptestserver.h"
#include "support/publishedfolder.h"
#include "support/publishedserver.h"
#include "support/testutil.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMutex>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Compared whole with the status line, so a changed word or accent in the window's text makes
// these waits run out.
const QString Success = QStringLiteral("Cập nhật thành công! Bạn có thể vào game bây giờ!");
const QString NoServer = QStringLiteral("Không thể kết nối máy chủ cập nhật");
// Milliseconds, and only an upper limit: the QTRY macros return as soon as their condition holds,
// so a passing test does not wait this long.
const int Patience = 20000;

// Warnings from any thread while a test watches; the worker prints from its own.
QMutex warningMutex;
QStringList warnings;
QtMessageHandler previousHandler = nullptr;

// Keeps warnings, criticals and fatals and drops debug and info. Every message still goes on to
// the handler installed before, after the lock is released, so the test log stays complete.
void keepWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg) {
        QMutexLocker lock(&warningMutex);
        warnings << message;
    }
    previousHandler(type, context, message);
}
}

// The published files describe what the loopback server offers, and relative paths stand for the
// player's game folder. Constructing an Updater is enough to start a pass, so each test prepares
// both sides first, then creates the window and waits on its status line while events run.
class TestUpdateStages : public QObject, private PublishedServerFixture
{
    Q_OBJECT

private:
    QString status(Updater &w) const { return TestUtil::statusLine(&w); }

    bool playEnabled(Updater &w) const
    {
        // The button is looked up by object name and used without a null check, so renaming it in
        // the window breaks these tests.
        return w.findChild<QPushButton *>(QStringLiteral("launchGame"))->isEnabled();
    }

private slots:
    void init()
    {
        QVERIFY(setUpPublished());
    }

    void cleanup()
    {
        tearDownPublished();
    }

    void nothingToFetch()
    {
        published.files = {{QStringLiteral("Main.exe"), "client"}};
        // The same bytes as published, so the digests agree and the file needs no transfer.
        QVERIFY(TestUtil::writeFile(QStringLiteral("Main.exe"), "client"));
        QVERIFY(TestUtil::writeFile(QStringLiteral("Pellwick_old.exe"), "previous launcher"));
        // The manifest comes slowly, so the pass can be seen while it runs.
        server->setHandler([this](const HttpTestServer::Request &r) {
            HttpTestServer::Response response = published.serve(r);
            response.delivery = HttpTestServer::Delivery::Trickle;
            response.trickleMs = 4;
            return response;
        });
        Updater w(QStringLiteral("127.0.0.1"), server->port());
        QTRY_VERIFY_WITH_TIMEOUT(status(w).startsWith(QStringLiteral("Đang tải : ")), Patience);
        // No events are processed between the wait above and this check, so the text and the
        // button belong to the same moment of the pass.
        QVERIFY(!playEnabled(w));
        QTRY_COMPARE_WITH_TIMEOUT(status(w), Success, Patience);
        QVERIFY(playEnabled(w));
        // Both bars must end full although no file was transferred, so there were no file bytes to
        // fill them.
        for (const char *bar : {"downloadProgress", "downloadProgress_C"}) {
            auto *b = w.findChild<QProgressBar *>(QLatin1String(bar));
            QCOMPARE(b->maximum(), 100);
            QCOMPARE(b->value(), 100);
        }
        QVERIFY(!QFile::exists(QStringLiteral("Pellwick_old.exe")));
        // The exact list proves two things: the matching Main.exe was not requested, and the
        // manifest was requested once.
        QCOMPARE(server->requestedPaths(), QList<QByteArray>{"/zeph2/version.xml"});
    }

    void changedMissingAndNestedFilesAreFetched()
    {
        // 3145745 bytes: the odd 17 make the last chunk a short one, whatever power of two the
        // transfer reads in.
        QByteArray big(3 * 1024 * 1024 + 17, 'x');
        // Stamps the start of each 4096-byte block with its number, so a block lost or written in
        // the wrong place changes the content. The numbers run from 0 to 768 and wrap at 256, so
        // blocks 1 MiB apart share a stamp.
        for (int i = 0; i < big.size(); i += 4096)
            big[i] = char(i / 4096);
        // One file of each sort: present with other content, missing along with its folders, and
        // already right.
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
        // The space in the name has to travel percent-encoded, while the file on disk keeps a real
        // space.
        QCOMPARE(requestsFor("/zeph2/Data/Maps/world%20one.map"), 1);
        QCOMPARE(requestsFor("/zeph2/version.xml"), 1); // later passes reread the local copy
    }

    void manifestUnavailable_data()
    {
        // The number picks the answer in the handler below; 0 removes the server instead, and 3
        // has no branch of its own but falls through to the last return.
        QTest::addColumn<int>("kind");
        QTest::newRow("server down") << 0;
        QTest::newRow("500") << 1;
        QTest::newRow("empty body") << 2;
        QTest::newRow("closed mid-body") << 3;
        QTest::newRow("accepted, never a byte") << 4;
        QTest::newRow("206 partial answer") << 5;
    }

    void manifestUnavailable()
    {
        QFETCH(int, kind);
        // Read before the server may be destroyed, since the window still needs an address to try.
        quint16 port = server->port();
        if (kind == 0)
            server.reset(); // nothing listens there any more
        else
            server->setHandler([kind](const HttpTestServer::Request &) {
                if (kind == 1)
                    return HttpTestServer::Response::error(500, "Internal Server Error", "oops");
                // A success status alone must not pass for a manifest.
                if (kind == 2)
                    return HttpTestServer::Response::ok(QByteArray());
                if (kind == 4)
                    return HttpTestServer::Response::stall();
                if (kind == 5) {
                    // The body is well-formed XML that lists no files, and its 19 bytes agree with
                    // the range 0-18. Only the status and the total of 400 show that it is a
                    // fragment; taken as a manifest, it would mean nothing to fetch and a false
                    // success.
                    auto partial = HttpTestServer::Response::error(206, "Partial Content", "<FolderProperties/>");
                    partial.headers.append(qMakePair(QByteArray("Content-Range"), QByteArray("bytes 0-18/400")));
                    return partial;
                }
                return HttpTestServer::Response::partial("<FolderProperties>", 5000,
                                                         HttpTestServer::Delivery::Close);
            });
        // A server that never sends a byte is given up within a moment rather than the launcher's seconds.
        TransferTiming timing;
        if (kind == 4)
            timing.stallMs = 300;
        Updater w(QStringLiteral("127.0.0.1"), port, timing);
        QTRY_COMPARE_WITH_TIMEOUT(status(w), NoServer, Patience);
        QVERIFY(playEnabled(w)); // players are not locked out while the server is down
        // Later passes read the local copy, so a failed download must not leave one behind.
        QVERIFY(!QFile::exists(QStringLiteral("version.xml")));
    }

    void fileThatNeverMatchesStopsAfterThreePasses()
    {
        published.files = {{QStringLiteral("Data/bad.pak"), "what the server sends"}};
        // The digest belongs to other text, so each transfer arrives whole and still fails the
        // comparison in the next pass.
        published.digestOverride = {{QStringLiteral("Data/bad.pak"), md5Hex("what the manifest promises")}};
        Updater w(QStringLiteral("127.0.0.1"), server->port());
        QTRY_COMPARE_WITH_TIMEOUT(status(w), QStringLiteral("Không tải được tập tin: Data/bad.pak"), Patience);
        QVERIFY(!playEnabled(w));
        QCOMPARE(requestsFor("/zeph2/Data/bad.pak"), 3);
        // Keeps events running for half a second, in which a fourth request would show up in the
        // count.
        QTest::qWait(500);
        QCOMPARE(requestsFor("/zeph2/Data/bad.pak"), 3);
    }

    // No transfer can put a file where a folder with files stands: said at once, not after
    // three passes and the back-off, and the folder is left as it is.
    void folderWithFilesWhereAFileGoesIsReportedAtOnce()
    {
        published.files = {{QStringLiteral("Data/a.pak"), "pak"}, {QStringLiteral("Main.exe"), "client"}};
        // Writing keep.txt makes Data/a.pak a folder that is not empty, exactly where the manifest
        // wants a file.
        QVERIFY(TestUtil::writeFile(QStringLiteral("Data/a.pak/keep.txt"), "player's"));
        Updater w(QStringLiteral("127.0.0.1"), server->port());
        QTRY_COMPARE_WITH_TIMEOUT(status(w), QStringLiteral("Không tải được tập tin: Data/a.pak"), Patience);
        QVERIFY(!playEnabled(w));
        // Main.exe is missing too and could be fetched, yet it is not requested: the blocked path
        // ends the pass before any transfer.
        QCOMPARE(server->requestedPaths(), QList<QByteArray>{"/zeph2/version.xml"});
        QCOMPARE(TestUtil::readFile(QStringLiteral("Data/a.pak/keep.txt")), QByteArray("player's"));
    }

    void quittingDuringATransferIsClean()
    {
        server->setHandler([this](const HttpTestServer::Request &r) {
            if (r.path.endsWith("/version.xml"))
                return published.serve(r);
            // Sends a few bytes and keeps the connection open, so the transfer cannot finish
            // before the window is destroyed.
            return HttpTestServer::Response::partial("never", 1000, HttpTestServer::Delivery::Hold);
        });
        published.files = {{QStringLiteral("slow.pak"), "never arrives"}};
        QVERIFY(TestUtil::writeFile(QStringLiteral("slow.pak"), "old"));
        const QString part = QStringLiteral("slow.pak.pellwick-part");
        warnings.clear();
        previousHandler = qInstallMessageHandler(keepWarnings);
        // Declared outside the window's scope: the pointer turns null when the thread object is
        // deleted, and the spy keeps its count after that.
        QPointer<QThread> worker;
        std::unique_ptr<QSignalSpy> stopped;
        {
            Updater w(QStringLiteral("127.0.0.1"), server->port());
            worker = w.findChild<QThread *>();
            QVERIFY(worker && worker->isRunning());
            stopped = std::make_unique<QSignalSpy>(worker.data(), &QThread::finished);
            // Waits until the request has arrived and, except on Windows, until the part file is
            // open, so that the destruction really falls in the middle of a transfer.
            QTRY_VERIFY_WITH_TIMEOUT(requestsFor("/zeph2/slow.pak") == 1, Patience);
#ifndef Q_OS_WIN
            QTRY_VERIFY_WITH_TIMEOUT(TestUtil::heldOpen(part), Patience);
#endif
        } // destroying the window stops and joins the worker thread mid-transfer
        // Put back before the checks below, because a failing check returns from the function at
        // once.
        qInstallMessageHandler(previousHandler);
        QCOMPARE(stopped->count(), 1);
        QVERIFY(worker.isNull());
        QVERIFY(!TestUtil::heldOpen(part));
        // The old file must survive an interrupted transfer; the new bytes go to the part file
        // first.
        QCOMPARE(TestUtil::readFile(QStringLiteral("slow.pak")), QByteArray("old"));
        QMutexLocker lock(&warningMutex);
        // Qt prints a warning when, for instance, a timer is stopped from another thread, so an
        // untidy shutdown shows up here even if nothing crashes.
        QCOMPARE(warnings, QStringList());
    }

    void passwordOnAGameFileAsksOnceAndStartsAgain()
    {
        const QByteArray right = "Basic " + QByteArray("anonymous:pw").toBase64();
        published.files = {{QStringLiteral("a.pak"), "a"}, {QStringLiteral("b.pak"), "b"}};
        QVERIFY(TestUtil::writeFile(QStringLiteral("a.pak"), "old a"));
        // The manifest is served without a login, so the first refusal comes on a game file, in
        // the middle of a pass.
        server->setHandler([this, right](const HttpTestServer::Request &r) {
            if (!r.path.endsWith("/version.xml") && r.header("authorization") != right)
                return HttpTestServer::Response::authenticationRequired("zeph2");
            return published.serve(r);
        });
        // Dialogs already answered. The callback can see the same dialog more than once, and the
        // set makes it count, and be clicked, only once.
        QSet<QWidget *> prompts;
        TestUtil::onModal([&](QWidget *modal) {
            auto *dialog = qobject_cast<Password *>(modal);
            if (dialog && dialog->isVisible() && !prompts.contains(dialog)) {
                prompts << dialog;
                dialog->findChild<QLineEdit *>()->setText(QStringLiteral("pw"));
                dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            }
            return false;
        });
        Updater w(QStringLiteral("127.0.0.1"), server->port());
        QTRY_COMPARE_WITH_TIMEOUT(status(w), Success, Patience);
        TestUtil::stopModalPolls();
        // Both files need the password, but one answer has to serve for the two.
        QCOMPARE(prompts.size(), 1);
        QCOMPARE(requestsFor("/zeph2/version.xml"), 2); // after the login, from the manifest again
        QCOMPARE(TestUtil::readFile(QStringLiteral("a.pak")), QByteArray("a"));
    }
};

// Creates the application object that the widgets need before the tests run.
QTEST_MAIN(TestUpdateStages)
#include "tst_updatestages.moc"
