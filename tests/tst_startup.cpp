// The launcher's start-up as a player meets it: run in a game folder, with or without a game
// client already running, and the exit question. Each case runs the real start-up in a child
// process, because several paths end the process at once.
#include "gui/app/startup.h"
#include "gui/app/updater.h"
#include "core/buildconfig.h"
#include "core/platform/instancelock.h"
#include "core/ownnames.h"
#include "support/httptestserver.h"
#include "support/launcherchild.h"
#include "support/publishedfolder.h"
#include "support/scratchfilesystem.h"
#include "support/testutil.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

using LauncherChild::poll;
using LauncherChild::report;

namespace {

// Scenarios that go through runLauncher() get no pointer to its window, so they look for it among
// the top-level widgets. The result is null until the window exists, and the pollers treat that as
// "not yet".
Updater *mainWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *u = qobject_cast<Updater *>(w))
            return u;
    return nullptr;
}

// Reports the shown window, then leaves the event loop like a quit request does.
int normalStart(QApplication &app)
{
    // Set up before runLauncher(), which holds control until the launcher is over. The callback
    // returns false to be tried again and true once its work is done.
    poll(&app, [] {
        Updater *w = mainWindow();
        if (!w || !w->isVisible())
            return false;
        report(QStringLiteral("pos"), QStringLiteral("%1,%2").arg(w->x()).arg(w->y()));
        report(QStringLiteral("size"), QStringLiteral("%1x%2").arg(w->width()).arg(w->height()));
        // Leaving through quit() gives exit code 0, which the cases compare with.
        QCoreApplication::quit();
        return true;
    });
    return runLauncher(app);
}

// Reports what the shown window says and whether it is fetching, then quits.
int unwritableFolder(QApplication &app)
{
    poll(&app, [] {
        Updater *w = mainWindow();
        if (!w || !w->isVisible())
            return false;
        report(QStringLiteral("status"), TestUtil::statusLine(w));
        report(QStringLiteral("play"), QString::number(w->findChild<QPushButton *>(QStringLiteral("launchGame"))->isEnabled()));
        bool fetching = false;
        // findChildren() searches the whole object tree below the window, so a thread owned by a
        // nested object counts too. One running thread is enough to report "1".
        for (const QThread *t : w->findChildren<QThread *>())
            fetching = fetching || t->isRunning();
        report(QStringLiteral("fetching"), QString::number(fetching));
        QCoreApplication::quit();
        return true;
    });
    return runLauncher(app);
}

// Answers the notice shown when a client runs but cannot be started again. The callback reports
// only once a modal dialog is up, so a start that shows none sends back no lines at all, and the
// parent checks for exactly that.
int runningClient(QApplication &app)
{
    poll(&app, [] {
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            report(QStringLiteral("dialog"), dialog->windowTitle());
            report(QStringLiteral("dialogSize"),
                   QStringLiteral("%1x%2").arg(dialog->width()).arg(dialog->height()));
            report(QStringLiteral("message"), dialog->findChild<QLabel *>()->text());
            auto *ok = dialog->findChild<QPushButton *>();
            report(QStringLiteral("ok"), QStringLiteral("%1 %2x%3").arg(ok->text()).arg(ok->width()).arg(ok->height()));
            // No window at all and a hidden one both give "0", since either way the player sees
            // only the dialog.
            Updater *w = mainWindow();
            report(QStringLiteral("windowVisible"), QString::number(w && w->isVisible()));
            // Comes last because the process may end as soon as the dialog closes; anything
            // reported after it could be lost.
            ok->click();
            return true;
        }
        return false;
    });
    // The return value is dropped on purpose: coming back at all is the failure, and the cases
    // expect 0, not 42.
    runLauncher(app);
    return 42; // the running-client path must never return here
}

// Presses the exit button, answers the question with the given button (or closes the box).
int exitQuestion(QApplication &app, QMessageBox::StandardButton answer)
{
    poll(&app, [answer] {
        Updater *w = mainWindow();
        if (!w || !w->isVisible())
            return false;
        // Put off to the next turn of the event loop. A box running its own loop would keep
        // click() from returning, and the poll below that answers it would never be set up.
        QTimer::singleShot(0, w, [w] { w->findChild<QPushButton *>(QStringLiteral("btnQuit"))->click(); });
        poll(w, [answer, w] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return false;
            report(QStringLiteral("title"), box->windowTitle());
            report(QStringLiteral("question"), box->text());
            // NoButton stands for closing the box without an answer; there is no such button to
            // look up and click.
            if (answer == QMessageBox::NoButton)
                box->close();
            else
                box->button(answer)->click();
            // Fires only if the process outlives the answer. After "yes" nothing is reported and
            // the exit code is 0; after "no" or a closed box the window's state is reported and
            // the code is 7, so the two outcomes cannot be mixed up.
            QTimer::singleShot(200, w, [w] {
                report(QStringLiteral("stillVisible"), QString::number(w->isVisible()));
                QCoreApplication::exit(7);
            });
            return true;
        });
        return true;
    });
    return runLauncher(app);
}

// The exit question answered while a large file is being hashed: the process ends at once,
// not when the check pass is done.
int exitWhileChecking(QApplication &app)
{
    QFile big(QStringLiteral("big.pak"));
    // The cast comes first so the product is worked out in 64 bits: 64 * 1024 * 1024 * 1024 is
    // 68,719,476,736, far past the range of an int. Returning 3 fails the case, which expects 0.
    if (!big.open(QIODevice::WriteOnly) || !big.resize(qint64(64) * 1024 * 1024 * 1024))
        return 3; // sparse: costs no disk, but every byte is read and hashed
    big.close();
    PublishedFolder published;
    // Listing big.pak gives the check pass a file to hash. The md5 need not be the real one, as
    // the answer comes before the hash is finished.
    published.manifestOverride = "<FolderProperties FolderName=\".\"><FileProperties FileName=\"big.pak\" "
                                 "md5=\"0123456789abcdef0123456789abcdef\" Size=\"0\"/></FolderProperties>";
    // The handler holds a reference to published, so published is declared first and destroyed
    // last.
    HttpTestServer server([&published](const HttpTestServer::Request &r) { return published.serve(r); });
    // Built here instead of by runLauncher() so that it can be pointed at the local server's port.
    Updater w(QStringLiteral("127.0.0.1"), server.port());
    w.show();
    // Waits for the status line that names the check of existing files; pressing exit earlier
    // would test an idle window.
    poll(&w, [&w] {
        const QString status = w.findChild<QLabel *>(QStringLiteral("userInformation"))->text();
        if (!status.contains(QStringLiteral("Kiểm tra tập tin hiện tại")))
            return false;
        // The delay lets the hashing get under way, and also lets the poll for the box be set up
        // before the click opens it.
        QTimer::singleShot(300, &w, [&w] { w.findChild<QPushButton *>(QStringLiteral("btnQuit"))->click(); });
        poll(&w, [&w] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return false;
            // Read just before the answer. If the pass were already over, a quick exit would prove
            // nothing, so the parent insists on "1".
            report(QStringLiteral("stillChecking"),
                   QString::number(w.findChild<QLabel *>(QStringLiteral("userInformation"))
                                       ->text().contains(QStringLiteral("Kiểm tra tập tin hiện tại"))));
            // Wall-clock time, because the parent subtracts it from a reading taken in its own
            // process.
            report(QStringLiteral("yesAt"), QString::number(QDateTime::currentMSecsSinceEpoch()));
            box->button(QMessageBox::Yes)->click();
            return true;
        });
        return true;
    });
    // The expected end is inside the click on Yes, with code 0. Falling out of the event loop
    // instead gives 42 and fails the case.
    app.exec();
    return 42;
}

QString shortcutPath(const QString &home)
{
    return home + QStringLiteral("/Desktop/Varnholt.lnk");
}

}

// Apart from centring(), each case starts the launcher through LauncherChild::run() with a
// temporary game folder and home, then compares the exit code, the reported values and what was
// left on disk. Slots ending in _data supply the rows for the case of the same name.
class TestStartup : public QObject
{
    Q_OBJECT

private:
    QProcess gameClient;
    // Kept apart from the game folders, so a case's folder holds only what that case put there.
    QTemporaryDir clientDir;

    void startGameClient()
    {
        const QString exe = clientDir.filePath(QStringLiteral("Game.exe"));
        // The helper must run under the name Game.exe, hence the copy. QFile::copy() does not
        // overwrite, so later calls start the copy made by the first.
        QFile::copy(QStringLiteral(PELLWICK_SLEEPER), exe);
        gameClient.start(exe, {QStringLiteral("60")});
        QVERIFY(gameClient.waitForStarted());
    }

    void stopGameClient()
    {
        gameClient.kill();
        // Waits until the process is really gone; a client still running would send the next
        // case's start-up down the wrong path.
        gameClient.waitForFinished();
    }

private slots:
    void centring_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QPoint>("pos");
        // Half of what is left over: (1920 - 1471) / 2 = 224.5 gives 224, and (1080 - 833) / 2 =
        // 123.5 gives 123.
        QTest::newRow("1920x1080") << QSize(1920, 1080) << QPoint(224, 123);
        // (1366 - 1471) / 2 = -52.5 gives -52 and (768 - 833) / 2 = -32.5 gives -32. Rounding down
        // would give -53 and -33, so this row pins truncation towards zero.
        QTest::newRow("1366x768, negative halves truncate") << QSize(1366, 768) << QPoint(-52, -32);
        QTest::newRow("same size") << QSize(1471, 833) << QPoint(0, 0);
    }

    void centring()
    {
        QFETCH(QSize, screen);
        QFETCH(QPoint, pos);
        QCOMPARE(centredPosition(screen, QSize(1471, 833)), pos);
    }

    void normalStartShowsCentredWindowAndRefreshesShortcut()
    {
#ifdef Q_OS_WIN
        QSKIP("the desktop follows HOME and the shortcut is a script only off Windows; tst_shortcut reads real shell links");
#endif
        QTemporaryDir game, home;
        // A stale shortcut of that name is replaced, and a second start leaves one fresh one.
        QVERIFY(TestUtil::writeFile(shortcutPath(home.path()), "stale"));
        for (int start = 0; start < 2; ++start) {
            const auto r = LauncherChild::run(QStringLiteral("normal"), game.path(), home.path());
            QVERIFY(!r.crashed);
            QCOMPARE(r.exitCode, 0);
            QCOMPARE(r.value(QStringLiteral("size")), QStringLiteral("1471x833"));
            QCOMPARE(r.value(QStringLiteral("pos")), QStringLiteral("224,123")); // Xvfb screen is 1920x1080
        }
        // The whole listing is compared, so a second shortcut under another name or a leftover
        // temporary file fails too.
        const QStringList desktop = QDir(home.filePath(QStringLiteral("Desktop"))).entryList(QDir::Files);
        QCOMPARE(desktop, QStringList{QStringLiteral("Varnholt.lnk")});
        QFileInfo link(shortcutPath(home.path()));
        QVERIFY(link.isExecutable());
        const QByteArray script = TestUtil::readFile(link.filePath());
        QVERIFY(script != "stale");
        // Either spelling of the folder is accepted, as the temporary path may contain a symbolic
        // link that the child sees resolved.
        QVERIFY2(script.contains(QDir(game.path()).canonicalPath().toUtf8()) || script.contains(game.path().toUtf8()),
                 script.constData());
        QVERIFY(script.contains("Pellwick.exe"));
    }

    void smallScreenPlacesTheWindowPartlyOffScreen()
    {
#ifdef Q_OS_WIN
        QSKIP("needs a second X server of its own");
#endif
        // A second X server with a 1366 x 768 screen: both halves are negative and odd.
        QProcess xvfb;
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), QStringLiteral("1366x768x24"), QStringLiteral("-nolisten"),
                                            QStringLiteral("tcp")});
        QVERIFY(xvfb.waitForStarted());
        // With -displayfd 1 Xvfb picks a free display and writes its number to standard output
        // once it is ready, so this line is both the number and the signal to go on.
        QTRY_VERIFY_WITH_TIMEOUT(xvfb.canReadLine(), 10000);
        const QString display = QLatin1Char(':') + QString::fromLatin1(xvfb.readLine().trimmed());
        QTemporaryDir game, home;
        const auto r = LauncherChild::run(QStringLiteral("normal"), game.path(), home.path(), 30000, display);
        // Stopped before the checks, because a failed check returns from the case at once.
        xvfb.terminate();
        xvfb.waitForFinished();
        QVERIFY(!r.crashed);
        QCOMPARE(r.exitCode, 0);
        // The same numbers as the centring row for this screen, now read from a real window.
        QCOMPARE(r.value(QStringLiteral("pos")), QStringLiteral("-52,-32"));
    }

    void fixUpScriptRunsAndMissingOneIsSilent()
    {
#ifdef Q_OS_WIN
        QSKIP("the stand-in fix-up script is a shell script");
#endif
        QTemporaryDir game, home;
        QVERIFY(TestUtil::writeFile(game.filePath(QStringLiteral("user/FixGame.bat")),
                                    "#!/bin/sh\npwd > fixgame-ran\n"));
        QFile::setPermissions(game.filePath(QStringLiteral("user/FixGame.bat")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        auto r = LauncherChild::run(QStringLiteral("normal"), game.path(), home.path());
        QCOMPARE(r.exitCode, 0);
        // The script is a process of its own and may finish after the launcher has gone, so its
        // file is waited for.
        QTRY_VERIFY(QFile::exists(game.filePath(QStringLiteral("fixgame-ran"))));
        // It runs in the game folder, as the launcher's working folder is passed on.
        QCOMPARE(TestUtil::readFile(game.filePath(QStringLiteral("fixgame-ran"))).trimmed(),
                 QDir(game.path()).canonicalPath().toUtf8());

        // A folder without the script must start just the same, with the full-size window and code
        // 0.
        QTemporaryDir bare;
        r = LauncherChild::run(QStringLiteral("normal"), bare.path(), home.path());
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.value(QStringLiteral("size")), QStringLiteral("1471x833"));
    }

    void runningClientStartsAnotherAndLeaves_data()
    {
        QTest::addColumn<bool>("folderLocked");
        QTest::newRow("folder free") << false;
        QTest::newRow("another launcher updating the folder") << true;
    }

    // The client is started at once, not after the other launcher is done, and the folder that
    // launcher is updating is not touched.
    void runningClientStartsAnotherAndLeaves()
    {
        QFETCH(bool, folderLocked);
#ifdef Q_OS_WIN
        QSKIP("the stand-in game client is a shell script");
#endif
        QTemporaryDir game, home;
        QVERIFY(TestUtil::writeFile(game.filePath(QStringLiteral("Main.exe")), "#!/bin/sh\npwd > client-started\n"));
        QFile::setPermissions(game.filePath(QStringLiteral("Main.exe")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Marker text, compared at the end to show that the manifest was left alone.
        QVERIFY(TestUtil::writeFile(game.filePath(QStringLiteral("version.xml")), "<manifest being checked/>"));
        // Uses the launcher's own key on the same folder, so the child meets this lock as it would
        // another launcher's. In the "folder free" row it is created but never taken.
        InstanceLock otherLauncher(game.path(), QLatin1String(BuildConfig::InstanceKey));
        if (folderLocked)
            QVERIFY(otherLauncher.tryLock(0));
        startGameClient();
        const auto r = LauncherChild::run(QStringLiteral("running-client"), game.path(), home.path());
        QVERIFY(!r.crashed);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.lines.isEmpty(), qPrintable(r.lines.join(QLatin1Char('|')))); // no window, no dialog
        // The started client outlives the launcher, so its file may appear after run() has
        // returned.
        QTRY_VERIFY(QFile::exists(game.filePath(QStringLiteral("client-started"))));
        stopGameClient();
        QCOMPARE(otherLauncher.isLocked(), folderLocked);
        QVERIFY(!QFile::exists(shortcutPath(home.path())));
        QCOMPARE(TestUtil::readFile(game.filePath(QStringLiteral("version.xml"))), QByteArray("<manifest being checked/>"));
    }

    void runningClientWithoutMainExeShowsNotice()
    {
        QTemporaryDir game, home;
        startGameClient();
        const auto r = LauncherChild::run(QStringLiteral("running-client"), game.path(), home.path());
        // Ended before the checks, so that a failing one cannot leave the client running for later
        // cases.
        stopGameClient();
        QVERIFY(!r.crashed);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.value(QStringLiteral("dialog")), QStringLiteral("Thông báo"));
        QCOMPARE(r.value(QStringLiteral("dialogSize")), QStringLiteral("300x120"));
        QCOMPARE(r.value(QStringLiteral("message")), QStringLiteral("Không tìm thấy file Main.exe"));
        QCOMPARE(r.value(QStringLiteral("ok")), QStringLiteral("OK 80x30"));
        QCOMPARE(r.value(QStringLiteral("windowVisible")), QStringLiteral("0"));
        QVERIFY(!QFile::exists(shortcutPath(home.path())));
    }

    void exitQuestion_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stillVisible");
        // The empty string means that "stillVisible" was never reported, as the process was gone
        // before the timer fired.
        QTest::newRow("yes ends the process") << "exit-yes" << 0 << QString();
        QTest::newRow("no changes nothing") << "exit-no" << 7 << "1";
        QTest::newRow("closing the box changes nothing") << "exit-close" << 7 << "1";
    }

    void exitQuestion()
    {
        QFETCH(QString, scenario);
        QFETCH(int, exitCode);
        QFETCH(QString, stillVisible);
        QTemporaryDir game, home;
        const auto r = LauncherChild::run(scenario, game.path(), home.path());
        QVERIFY(!r.crashed);
        QCOMPARE(r.exitCode, exitCode);
        QCOMPARE(r.value(QStringLiteral("title")), QStringLiteral("Pellwick"));
        QCOMPARE(r.value(QStringLiteral("question")), QStringLiteral("Bạn có muốn tắt Pellwick"));
        QCOMPARE(r.value(QStringLiteral("stillVisible")), stillVisible);
        // The immediate exit gives the lock back too: nothing of it stays in the game folder.
        QVERIFY(!QFile::exists(game.filePath(OwnNames::lockFile(QLatin1String(BuildConfig::InstanceKey)))));
    }

    void unwritableFolderOpensTheWindow_data()
    {
        QTest::addColumn<bool>("full");
        QTest::newRow("read-only folder") << false;
        QTest::newRow("full disk") << true;
    }

    // A folder that cannot be written is said, not taken for another launcher's: the window
    // opens, the game may be played, nothing is fetched.
    void unwritableFolderOpensTheWindow()
    {
        QFETCH(bool, full);
        ScratchFileSystem game(256 * 1024);
        // Where the scratch file system cannot be mounted the case is skipped with the reason, not
        // failed.
        if (!game.isMounted())
            QSKIP(qPrintable(game.whyNot()));
        // Written first, since nothing can be added once the folder is full or read-only.
        QVERIFY(TestUtil::writeFile(game.path() + QStringLiteral("/Main.exe"), "client"));
        QVERIFY(full ? game.fill() : game.makeReadOnly());
        QTemporaryDir home;
        const auto r = LauncherChild::run(QStringLiteral("unwritable"), game.path(), home.path());
        QVERIFY(!r.crashed);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.value(QStringLiteral("status")), QStringLiteral("Không ghi được vào thư mục trò chơi"));
        QCOMPARE(r.value(QStringLiteral("play")), QStringLiteral("1"));
        QCOMPARE(r.value(QStringLiteral("fetching")), QStringLiteral("0"));
    }

    void yesEndsTheProcessWhileFilesAreHashed()
    {
        QTemporaryDir game, home;
        // The limit is well above the 15000 ms allowed below, so a moderately late exit is
        // reported with its measured time.
        const auto r = LauncherChild::run(QStringLiteral("exit-while-checking"), game.path(), home.path(), 60000);
        // Read straight after run() returns, before any check, so that it marks the end of the
        // child.
        const qint64 ended = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(!r.crashed);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.value(QStringLiteral("stillChecking")), QStringLiteral("1"));
        // Hashing 64 GiB takes far longer than this (a minute at least); the process must not
        // wait for it. The margin is for a slow process exit (wine takes seconds).
        QVERIFY2(ended - r.value(QStringLiteral("yesAt")).toLongLong() < 15000,
                 qPrintable(QString::number(ended - r.value(QStringLiteral("yesAt")).toLongLong())));
    }
};

int main(int argc, char *argv[])
{
    int code = 0;
    // This one program is both parent and child: the name given to LauncherChild::run() selects
    // the function the child runs.
    const QMap<QString, LauncherChild::Scenario> scenarios{
        {QStringLiteral("normal"), normalStart},
        {QStringLiteral("running-client"), runningClient},
        {QStringLiteral("exit-yes"), [](QApplication &a) { return exitQuestion(a, QMessageBox::Yes); }},
        {QStringLiteral("exit-no"), [](QApplication &a) { return exitQuestion(a, QMessageBox::No); }},
        {QStringLiteral("exit-close"), [](QApplication &a) { return exitQuestion(a, QMessageBox::NoButton); }},
        {QStringLiteral("exit-while-checking"), exitWhileChecking},
        {QStringLiteral("unwritable"), unwritableFolder},
    };
    // Comes before the QApplication below, because a scenario is handed one of its own and a
    // process may have only one. In a child the scenario's code becomes the exit code and no tests
    // run.
    if (LauncherChild::runIfChild(argc, argv, scenarios, &code))
        return code;
    QApplication app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
