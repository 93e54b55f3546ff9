// The main window replacing its own image during an update, and the password prompt of an
// update server behind HTTP authentication.
#include "gui/app/updater.h"
#include "gui/update/password.h"
#include "core/update/fileoperations.h"
#include "support/httptestserver.h"
#include "support/launcherchild.h"
#include "support/publishedfolder.h"
#include "support/testutil.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {
const QString Success = QStringLiteral("Cập nhật thành công! Bạn có thể vào game bây giờ!");
const int Patience = 20000;

class FailSecondRename : public FileOperations
{
public:
    int renames = 0;
    bool rename(const QString &a, const QString &b) override
    {
        return ++renames % 2 == 1 && FileOperations::rename(a, b); // every second rename of a swap fails
    }
};
}

class TestSelfUpdatePassword : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir game;
    std::unique_ptr<TestUtil::ScopedCurrentDir> inGame;
    PublishedFolder published;
    std::unique_ptr<HttpTestServer> server;
    const QByteArray running = "running launcher image";
    const QByteArray fresh = "published launcher image";

    QString status(Updater &w) const { return TestUtil::statusLine(&w); }

    int requestsFor(const QByteArray &path) const { return int(server->requestedPaths().count(path)); }

private slots:
    void init()
    {
        QDir(game.path()).removeRecursively();
        QDir().mkpath(game.path());
        inGame = std::make_unique<TestUtil::ScopedCurrentDir>(game.path());
        published = PublishedFolder();
        server = std::make_unique<HttpTestServer>([this](const HttpTestServer::Request &r) { return published.serve(r); });
        TestUtil::writeFile(QStringLiteral("Pellwick.exe"), running);
    }

    void cleanup()
    {
        server.reset();
        inGame.reset();
    }

    void sameImageIsNeitherFetchedNorSwapped()
    {
        published.files = {{QStringLiteral("Pellwick_new.exe"), running}, {QStringLiteral("a.pak"), "a"}};
        Updater w(QStringLiteral("127.0.0.1"), server->port());
        bool restarted = false;
        w.setSelfUpdateSeams(nullptr, [&restarted](const QString &, const QStringList &) { return restarted = true; });
        QTRY_COMPARE_WITH_TIMEOUT(status(w), Success, Patience);
        QVERIFY(!restarted);
        QCOMPARE(requestsFor("/zeph2/Pellwick_new.exe"), 0);
        QCOMPARE(TestUtil::readFile(QStringLiteral("Pellwick.exe")), running);
    }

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
        w.setSelfUpdateSeams(nullptr, [&attempts](const QString &, const QStringList &) {
            ++attempts;
            return false;
        });
        QTRY_COMPARE_WITH_TIMEOUT(status(w), Success, Patience);
        QCOMPARE(attempts, 1);
        QCOMPARE(TestUtil::readFile(QStringLiteral("Pellwick.exe")), running);
        QCOMPARE(TestUtil::readFile(QStringLiteral("Pellwick_new.exe")), fresh);
    }

    void imageThatIsNotThePublishedOneIsNeverSwappedIn()
    {
        published.files = {{QStringLiteral("Pellwick_new.exe"), "<html>proxy error page</html>"}};
        published.digestOverride = {{QStringLiteral("Pellwick_new.exe"), md5Hex(fresh)}};
        Updater w(QStringLiteral("127.0.0.1"), server->port());
        bool restarted = false;
        w.setSelfUpdateSeams(nullptr, [&restarted](const QString &, const QStringList &) { return restarted = true; });
        QTRY_COMPARE_WITH_TIMEOUT(status(w), QStringLiteral("Không tải được tập tin: Pellwick_new.exe"), Patience);
        QVERIFY(!restarted);
        QCOMPARE(TestUtil::readFile(QStringLiteral("Pellwick.exe")), running);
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
        QStringList answers{QString(), QStringLiteral("wrong"), QStringLiteral("s3cret")};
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
        Updater w(QStringLiteral("127.0.0.1"), server->port());
        QTRY_COMPARE_WITH_TIMEOUT(status(w), Success, Patience);
        QCOMPARE(prompts, 3);
        QCOMPARE(TestUtil::readFile(QStringLiteral("c.pak")), QByteArray("c"));
        QTRY_COMPARE(w.findChildren<Password *>().size(), 0); // closed prompts are not kept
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
        Updater *window = nullptr;
        LauncherChild::poll(this, [&] {
            auto *dialog = qobject_cast<Password *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || !window)
                return false;
            window->show(); // the news panel follows 100 ms later, over the banner
            QTimer::singleShot(600, dialog, [&, dialog] {
                if (QWidget *top = QApplication::topLevelAt(dialog->geometry().center()))
                    onTop = top->windowTitle();
                background = dialog->grab().toImage().pixelColor(2, 2);
                checked = true;
                dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
            });
            return true;
        });
        Updater w(QStringLiteral("127.0.0.1"), server->port());
        window = &w;
        QTRY_VERIFY_WITH_TIMEOUT(checked, Patience);
        QCOMPARE(onTop, QStringLiteral("Password"));
        QVERIFY2(background.lightness() > 100, qPrintable(background.name()));
    }

    void abortLeavesTheWorkerIdle()
    {
        server->setHandler([](const HttpTestServer::Request &) {
            return HttpTestServer::Response::authenticationRequired("zeph2");
        });
        bool aborted = false;
        LauncherChild::poll(this, [&] {
            auto *dialog = qobject_cast<Password *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return false;
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
            aborted = true;
            return true;
        });
        Updater w(QStringLiteral("127.0.0.1"), server->port());
        QTRY_VERIFY_WITH_TIMEOUT(aborted, Patience);
        const int requests = server->requests().size();
        QTest::qWait(6000); // longer than the stall watchdog
        QCOMPARE(server->requests().size(), requests);
        QVERIFY(!w.findChild<QPushButton *>(QStringLiteral("launchGame"))->isEnabled());
    }

    // Last: the quit request it makes stays in force for the rest of this process, so no
    // later modal dialog could run.
    void publishedImageIsSwappedAndRestarted()
    {
        published.files = {{QStringLiteral("Pellwick_new.exe"), fresh}, {QStringLiteral("zz_after.pak"), "later"}};
        Updater w(QStringLiteral("127.0.0.1"), server->port());
        QStringList started;
        w.setSelfUpdateSeams(nullptr, [&started](const QString &program, const QStringList &args) {
            started = QStringList{program} + args;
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
    }
};

QTEST_MAIN(TestSelfUpdatePassword)
#include "tst_selfupdatepassword.moc"
