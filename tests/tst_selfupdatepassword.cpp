// The main window replacing its own image during an update, and the password prompt of an
// update server behind HTTP authentication.
#include "gui/app/updater.h"
#include "gui/update/password.h"
#include "core/update/fileoperations.h"
#include "core/tracelog.h"
#include "core/net/downloader.h"
#include "support/downloaderdriver.h"
#include "support/httptestserver.h"
#include "support/launcherchild.h"
#include "support/publishedfolder.h"
#include "support/publishedserver.h"
#include "support/testutil.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QKeyEvent>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {
// Exact text of the window's status line after a finished update. The tests poll for it, so
// changing the wording in the window breaks them.
const QString Success = QStringLiteral("Cập nhật thành công! Bạn có thể vào game bây giờ!");
const int Patience = 20000;
// A successor that cannot start is asked for this many times at most; the next start
// succeeds, so that a launcher retrying in a loop leaves it and its test fails on the count
// instead of hanging. (The success asks the test process to quit, which later prompts of the
// same process then feel: only a loop pays that.)
const int LoopFuse = 10;

// Renames 1 and 3 pass and 2 fails: the running image goes aside, the new one does not get into
// place, and the undo works. The count runs on between attempts, so one made after these three
// starts with number 4 and fails at once.
class FailSecondRename : public FileOperations
{
public:
    int renames = 0;
    bool rename(const QString &a, const QString &b) override
    {
        return ++renames % 2 == 1 && FileOperations::rename(a, b); // every second rename of a swap fails
    }
};

// Moves files for real and only counts, which tells how many swaps and swap-backs ran, at two
// renames each.
class CountRenames : public FileOperations
{
public:
    int renames = 0;
    bool rename(const QString &a, const QString &b) override
    {
        ++renames;
        return FileOperations::rename(a, b);
    }
};
}

class TestSelfUpdatePassword : public QObject, private PublishedServerFixture
{
    Q_OBJECT

private:
    // Written as "Pellwick.exe", but not the program being executed; that is the test binary, a
    // difference leftImageIsTriedOnceAtTheEnd() relies on.
    const QByteArray running = "running launcher image";
    const QByteArray fresh = "published launcher image";

    QString status(Updater &w) const { return TestUtil::statusLine(&w); }

private slots:
    void init()
    {
        QVERIFY(setUpPublished());
        TestUtil::writeFile(QStringLiteral("Pellwick.exe"), running);
    }

    void cleanup()
    {
        tearDownPublished();
    }

    void sameImageIsNeitherFetchedNorSwapped()
    {
        published.files = {{QStringLiteral("Pellwick_new.exe"), running}, {QStringLiteral("a.pak"), "a"}};
        Updater w(QStringLiteral("127.0.0.1"), server->port());
        bool restarted = false;
        // The file operations are null here, and the tests that swap this way see files move on
        // disk. The function stands for starting the successor; its result says whether that
        // worked, and the assignment yields true.
        w.setSelfUpdateSeams(nullptr, [&restarted](const QString &, const QStringList &) { return restarted = true; });
        QTRY_COMPARE_WITH_TIMEOUT(status(w), Success, Patience);
        QVERIFY(!restarted);
        QCOMPARE(requestsFor("/zeph2/Pellwick_new.exe"), 0);
        QCOMPARE(TestUtil::readFile(QStringLiteral("Pellwick.exe")), running);
    }

    // One failed swap must not end the update: the status still reaches success and the other file
    // arrives, while the undo leaves the running image under its own name.
    void failedSwapKeepsTheLauncherRunning()
    {
        published.files = {{QStringLiteral("Pellwick_new.exe"), fresh}, {QStringLiteral("b.pak"), "b"}};
        Updater w(QStringLiteral("127.0.0.1"), server->port());
        FailSecondRename files;
        bool restarted = false;
        w.setSelfUpdateSeams(&files, [&restarted](const QString &, const QStringList &) { return restarted = true; });
        QTRY_COMPARE_WITH_TIMEOUT(status(w), Success, Patience);
        QVERIFY(!restarted);
        QVERIFY(files.renames >= 2); // tried, and tried again after the next file
        QCOMPARE(TestUtil::readFile(QStringLiteral("Pellwick.exe")), running);
        QCOMPARE(TestUtil::readFile(QStringLiteral("b.pak")), QByteArray("b"));
    }

    void successorThatCannotStartIsSwappedBack()
    {
        published.files = {{QStringLiteral("Pellwick_new.exe"), fresh}};
        Updater w(QStringLiteral("127.0.0.1"), server->port());
        int attempts = 0;
        // Calls 1 to 10 report a failed start and call 11 a successful one, which is where a retry
        // loop ends.
        w.setSelfUpdateSeams(nullptr, [&attempts](const QString &, const QStringList &) { return ++attempts > LoopFuse; });
        // A second attempt ends the wait as well, so a loop fails on the count below at once
        // instead of using up the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(status(w) == Success || attempts > 1, Patience);
        QCOMPARE(attempts, 1);
        QCOMPARE(status(w), Success);
        QCOMPARE(TestUtil::readFile(QStringLiteral("Pellwick.exe")), running);
        QCOMPARE(TestUtil::readFile(QStringLiteral("Pellwick_new.exe")), fresh);
    }

    // The successor was started and never noted its start (it cannot run here): once the wait
    // is over the launcher takes the folder back, finishes the update with its own image, and
    // does not try the same successor again.
    void successorThatNeverStartsGivesTheFolderBack()
    {
        published.files = {{QStringLiteral("Pellwick_new.exe"), fresh}, {QStringLiteral("c.pak"), "c"}};
        Updater w(QStringLiteral("127.0.0.1"), server->port());
        int attempts = 0;
        w.setSelfUpdateSeams(nullptr, [&attempts](const QString &, const QStringList &) {
            ++attempts;
            return true; // "started", and never heard of again
        });
        w.setSuccessorWait(300);
        QTRY_COMPARE_WITH_TIMEOUT(status(w), Success, Patience);
        QCOMPARE(attempts, 1);
        QCOMPARE(TestUtil::readFile(QStringLiteral("Pellwick.exe")), running);
        QCOMPARE(TestUtil::readFile(QStringLiteral("Pellwick_new.exe")), fresh);
        QCOMPARE(TestUtil::readFile(QStringLiteral("c.pak")), QByteArray("c"));
        QVERIFY(TestUtil::readFile(QStringLiteral(".pellwick-successor")).startsWith("given-back "));
    }

    void imageThatIsNotThePublishedOneIsNeverSwappedIn()
    {
        published.files = {{QStringLiteral("Pellwick_new.exe"), "<html>proxy error page</html>"}};
        // The manifest promises the digest of fresh while the server sends the page, as a proxy in
        // between would do.
        published.digestOverride = {{QStringLiteral("Pellwick_new.exe"), md5Hex(fresh)}};
        Updater w(QStringLiteral("127.0.0.1"), server->port());
        bool restarted = false;
        w.setSelfUpdateSeams(nullptr, [&restarted](const QString &, const QStringList &) { return restarted = true; });
        QTRY_COMPARE_WITH_TIMEOUT(status(w), QStringLiteral("Không tải được tập tin: Pellwick_new.exe"), Patience);
        QVERIFY(!restarted);
        QCOMPARE(TestUtil::readFile(QStringLiteral("Pellwick.exe")), running);
    }

    // A new image left by an earlier start matches the manifest and is never fetched again:
    // the end of an update that fetched nothing tries the swap, once.
    void leftImageIsTriedOnceAtTheEnd_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("renames");
        QTest::addColumn<int>("starts");
        // Aside, a failed move into place, and the undo make 3 renames; no swap, so no start.
        QTest::newRow("second rename fails") << "rename" << 3 << 0;
        // Two renames swap, the start fails, two more swap back: 4 renames and 1 start.
        QTest::newRow("successor cannot start") << "start" << 4 << 1;
        QTest::newRow("same image as the running launcher") << "running" << 0 << 0;
    }

    void leftImageIsTriedOnceAtTheEnd()
    {
        QFETCH(QString, failure);
        QFETCH(int, renames);
        QFETCH(int, starts);
        // The "running" row takes the bytes of the test binary, while "Pellwick.exe" holds other
        // bytes. Expecting 0 renames thus shows that the left image is compared with the program
        // in execution, not just with the file of that name.
        const QByteArray left = failure == QLatin1String("running")
                                    ? TestUtil::readFile(QCoreApplication::applicationFilePath())
                                    : fresh;
        published.files = {{QStringLiteral("Pellwick_new.exe"), left}, {QStringLiteral("d.pak"), "d"}};
        // Both files already match the manifest, so nothing is left to download and the version
        // request stays the only one.
        TestUtil::writeFile(QStringLiteral("Pellwick_new.exe"), left);
        TestUtil::writeFile(QStringLiteral("d.pak"), "d");
        Updater w(QStringLiteral("127.0.0.1"), server->port());
        FailSecondRename failingFiles;
        CountRenames files;
        int started = 0;
        // The cast gives both branches one type; pointers to two sibling classes have no common
        // type of their own. Only one counter is in use per row and the other stays 0, so their
        // sum is the count for either.
        w.setSelfUpdateSeams(failure == QLatin1String("rename") ? static_cast<FileOperations *>(&failingFiles) : &files,
                             [&](const QString &, const QStringList &) { return ++started > LoopFuse; });
        // Waits for success or for a count above its expected value, so that a second try is
        // caught by the compares below rather than by the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(status(w) == Success || started > starts || failingFiles.renames + files.renames > renames,
                                 Patience);
        QCOMPARE(failingFiles.renames + files.renames, renames);
        QCOMPARE(started, starts);
        QCOMPARE(status(w), Success);
        QVERIFY(w.findChild<QPushButton *>(QStringLiteral("launchGame"))->isEnabled());
        QCOMPARE(TestUtil::readFile(QStringLiteral("Pellwick.exe")), running);
        QCOMPARE(TestUtil::readFile(QStringLiteral("Pellwick_new.exe")), left);
        QCOMPARE(server->requestedPaths(), QList<QByteArray>{"/zeph2/version.xml"});
    }

    void passwordPrompt()
    {
        // Answers the prompts in turn: empty, wrong, then right.
        const QByteArray right = "Basic " + QByteArray("anonymous:s3cret").toBase64();
        server->setHandler([this, right](const HttpTestServer::Request &r) {
            if (r.header("authorization") != right)
                return HttpTestServer::Response::authenticationRequired("zeph2");
            return published.serve(r);
        });
        published.files = {{QStringLiteral("c.pak"), "c"}};
        QStringList answers{QString(), QStringLiteral("hunter2"), QStringLiteral("s3cret")};
        int prompts = 0;
        LauncherChild::poll(this, [&] {
            auto *dialog = qobject_cast<Password *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || answers.isEmpty())
                return answers.isEmpty();
            auto *edit = dialog->findChild<QLineEdit *>();
            if (edit->echoMode() != QLineEdit::Password || dialog->windowTitle() != QLatin1String("Password"))
                return true; // a prompt that is not the masked one is not counted
            ++prompts;
            edit->setText(answers.takeFirst());
            auto *box = dialog->findChild<QDialogButtonBox *>();
            box->button(QDialogButtonBox::Ok)->click();
            return answers.isEmpty();
        });
        QTemporaryDir logs;
        auto log = std::make_unique<TraceLog>(logs.filePath(QStringLiteral("pellwick.log")));
        log->install();
        Updater w(QStringLiteral("127.0.0.1"), server->port());
        QTRY_COMPARE_WITH_TIMEOUT(status(w), Success, Patience);
        QCOMPARE(prompts, 3);
        log.reset();
        // The log a player sends says what happened and never what they typed.
        const QByteArray said = TestUtil::readFile(logs.filePath(QStringLiteral("pellwick.log")));
        QVERIFY(said.contains("Downloader::Login"));
        QVERIFY(!said.contains("s3cret") && !said.contains("hunter2"));
        QCOMPARE(TestUtil::readFile(QStringLiteral("c.pak")), QByteArray("c"));
        QTRY_COMPARE(w.findChildren<Password *>().size(), 0); // closed prompts are not kept
    }

    // One Return in the prompt sends one password; the refusal brings one new prompt, which
    // then waits for the player: the repeats of the key still held from the first answer
    // nothing, wherever the focus is.
    void refusedPasswordWaitsForThePlayer_data()
    {
        QTest::addColumn<bool>("keyed");
        QTest::addColumn<bool>("mirror");
        QTest::newRow("unsigned") << false << false;
        QTest::newRow("keyed, a mirror") << true << true;
    }

    void refusedPasswordWaitsForThePlayer()
    {
        QFETCH(bool, keyed);
        QFETCH(bool, mirror);
        server->setHandler([](const HttpTestServer::Request &) {
            return HttpTestServer::Response::authenticationRequired("zeph2");
        });
        HttpTestServer mirrorServer([](const HttpTestServer::Request &) {
            return HttpTestServer::Response::authenticationRequired("zeph2");
        });
        DownloaderOptions options = loopbackOptions(server->port());
        options.releaseKey = keyed ? QByteArray("RWQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA") : QByteArray();
        if (mirror)
            options.mirrors = {QUrl(QStringLiteral("http://127.0.0.1:%1").arg(mirrorServer.port()))};
        QList<QPointer<Password>> seen;
        int requestsAtSecond = -1;
        bool stillOpen = false;
        LauncherChild::poll(this, [&] {
            auto *dialog = qobject_cast<Password *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return false;
            if (!seen.contains(dialog))
                seen.append(dialog);
            auto *edit = dialog->findChild<QLineEdit *>();
            if (seen.size() == 1) {
                edit->setText(QStringLiteral("wrong"));
                QTest::keyClick(edit, Qt::Key_Return);
                return false;
            }
            requestsAtSecond = server->requests().size() + mirrorServer.requests().size();
            QPushButton *login = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
            for (QWidget *target : {static_cast<QWidget *>(edit), static_cast<QWidget *>(login)}) {
                for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
                    for (int i = 0; i < 5; ++i) {
                        QKeyEvent repeat(QEvent::KeyPress, key, Qt::NoModifier, QStringLiteral("\r"), true);
                        QApplication::sendEvent(target, &repeat);
                    }
                }
            }
            stillOpen = dialog->isVisible() && QApplication::activeModalWidget() == dialog;
            dialog->reject();
            return true;
        });
        Updater w(options);
        QTRY_COMPARE_WITH_TIMEOUT(status(w), QStringLiteral("Không thể kết nối máy chủ cập nhật"), Patience);
        QCOMPARE(seen.size(), 2);
        QVERIFY(stillOpen);
        QTest::qWait(200);
        QCOMPARE(server->requests().size() + mirrorServer.requests().size(), requestsAtSecond);
        QCOMPARE(seen.size(), 2);
    }

    void promptIsVisibleAndReadable()
    {
        // The server refuses before the window's news panel appears (100 ms after the show), so
        // the panel comes up while the prompt is open, and must not cover it.
        server->setHandler([](const HttpTestServer::Request &) {
            return HttpTestServer::Response::authenticationRequired("zeph2");
        });
        QString onTop;
        QColor background;
        bool checked = false;
        // Null until the window is built; a poll that fires before that keeps waiting.
        Updater *window = nullptr;
        LauncherChild::poll(this, [&] {
            auto *dialog = qobject_cast<Password *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || !window)
                return false;
            window->show(); // the news panel follows 100 ms later, over the banner
            // 600 ms leave room for the panel, which comes after 100. The dialog is the timer's
            // context, so the call is dropped if the dialog is gone. Its pointer is captured by
            // value because it is local to this callback; the rest is captured by reference and
            // lives in the test function.
            QTimer::singleShot(600, dialog, [&, dialog] {
                // Asks which window lies on top at the prompt's centre; a panel covering it would
                // be named instead.
                QWidget *top = QApplication::topLevelAt(dialog->geometry().center());
                onTop = top ? QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(top->metaObject()->className()),
                                                             top->windowTitle())
                            : QStringLiteral("no window of this test");
                background = dialog->grab().toImage().pixelColor(2, 2);
                checked = true;
                dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
            });
            return true;
        });
        Updater w(QStringLiteral("127.0.0.1"), server->port());
        window = &w;
        QTRY_VERIFY_WITH_TIMEOUT(checked, Patience);
        QCOMPARE(onTop, QStringLiteral("Password \"Password\""));
        // Lightness runs from 0, black, to 255, white, so a dark background fails and its colour
        // is printed.
        QVERIFY2(background.lightness() > 100, qPrintable(background.name()));
    }

    void givingUpThePromptEndsTheUpdate_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Abort") << "abort";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("window's close button") << "close";
    }

    // Nothing is sent to the worker, which stays idle; the player may play with the folder as it is.
    void givingUpThePromptEndsTheUpdate()
    {
        QFETCH(QString, how);
        server->setHandler([](const HttpTestServer::Request &) {
            return HttpTestServer::Response::authenticationRequired("zeph2");
        });
        bool gaveUp = false;
        LauncherChild::poll(this, [&] {
            auto *dialog = qobject_cast<Password *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return false;
            dialog->findChild<QLineEdit *>()->setText(QStringLiteral("typed, never sent"));
            if (how == QLatin1String("abort"))
                dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
            else if (how == QLatin1String("escape"))
                QTest::keyClick(dialog->findChild<QLineEdit *>(), Qt::Key_Escape);
            else
                dialog->windowHandle()->close();
            gaveUp = true;
            return true;
        });
        // A short stall watchdog, so that outliving it costs a moment rather than the launcher's
        // seconds; still far longer than the window takes to be made, while which the server on
        // this thread cannot answer the first request.
        TransferTiming timing;
        timing.stallMs = 500;
        Updater w(QStringLiteral("127.0.0.1"), server->port(), timing);
        QTRY_VERIFY_WITH_TIMEOUT(gaveUp, Patience);
        QTRY_COMPARE(status(w), QStringLiteral("Không thể kết nối máy chủ cập nhật"));
        QVERIFY(w.findChild<QPushButton *>(QStringLiteral("launchGame"))->isEnabled());
        const int requests = server->requests().size();
        QTest::qWait(3 * timing.stallMs); // longer than the stall watchdog
        QCOMPARE(server->requests().size(), requests);
        QTRY_COMPARE(w.findChildren<Password *>().size(), 0);
        QCOMPARE(status(w), QStringLiteral("Không thể kết nối máy chủ cập nhật"));
    }

    // Last two: the quit request they make stays in force for the rest of this process, so no
    // later modal dialog could run.
    void leftImageIsSwappedAtTheEndAndRestarted()
    {
        published.files = {{QStringLiteral("Pellwick_new.exe"), fresh}, {QStringLiteral("e.pak"), "e"}};
        TestUtil::writeFile(QStringLiteral("Pellwick_new.exe"), fresh);
        TestUtil::writeFile(QStringLiteral("e.pak"), "e");
        Updater w(QStringLiteral("127.0.0.1"), server->port());
        QStringList started;
        int starts = 0;
        w.setSelfUpdateSeams(nullptr, [&started, &starts](const QString &program, const QStringList &args) {
            started = QStringList{program} + args;
            ++starts;
            return true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(!started.isEmpty(), Patience);
        const QStringList own = QCoreApplication::arguments();
        // started is the program followed by its arguments, and those are the full own list,
        // program name included. Own arguments "t", "-v" thus give "t", "t", "-v".
        QCOMPARE(started, QStringList{own.first()} + own);
        QCOMPARE(TestUtil::readFile(QStringLiteral("Pellwick.exe")), fresh);
        QCOMPARE(TestUtil::readFile(QStringLiteral("Pellwick_old.exe")), running);
        // Gives events time to run, so that a late success message or a second start would show
        // below.
        QTest::qWait(300);
        // The successor completes the update; this launcher does not claim it is done.
        QVERIFY(status(w) != Success);
        QVERIFY(!w.findChild<QPushButton *>(QStringLiteral("launchGame"))->isEnabled());
        QVERIFY(QFile::exists(QStringLiteral("Pellwick_old.exe")));
        QCOMPARE(server->requestedPaths(), QList<QByteArray>{"/zeph2/version.xml"});
        QCOMPARE(starts, 1);
    }

    void publishedImageIsSwappedAndRestarted()
    {
        // The second file is still to come when the new image arrives, which makes it a probe for
        // requests sent after the restart.
        published.files = {{QStringLiteral("Pellwick_new.exe"), fresh}, {QStringLiteral("zz_after.pak"), "later"}};
        Updater w(QStringLiteral("127.0.0.1"), server->port());
        QStringList started;
        int starts = 0;
        w.setSelfUpdateSeams(nullptr, [&started, &starts](const QString &program, const QStringList &args) {
            started = QStringList{program} + args;
            ++starts;
            return true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(!started.isEmpty(), Patience);
        const int asked = server->requests().size();
        const QStringList own = QCoreApplication::arguments();
        QCOMPARE(started, QStringList{own.first()} + own);
        QCOMPARE(TestUtil::readFile(QStringLiteral("Pellwick.exe")), fresh);
        QCOMPARE(TestUtil::readFile(QStringLiteral("Pellwick_old.exe")), running);
        QTest::qWait(300);
        // The successor fetches the rest; this launcher drops what is in flight and asks for
        // nothing more.
        QCOMPARE(server->requests().size(), asked);
        QCOMPARE(starts, 1);
    }
};

// Needs QTEST_MAIN rather than the guiless form, since the tests create widgets.
QTEST_MAIN(TestSelfUpdatePassword)
#include "tst_selfupdatepassword.moc"
