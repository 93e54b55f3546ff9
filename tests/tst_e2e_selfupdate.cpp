// The launcher executable replacing itself with a published image, and asking for the update
// server's password, against a real nginx on 127.0.0.1:18080. Watched from outside only: the
// status texts and trace of every launcher process, the processes running from the game
// folder, the files left there and nginx's access log. The password prompt is a real X window,
// driven with real X input through xdotool.
#include "support/e2efixture.h"
#include "support/publishedfolder.h"
#include "support/testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

const QString Success = QStringLiteral("Cập nhật thành công! Bạn có thể vào game bây giờ!");
const QString Manifest = QStringLiteral("version.xml");
const QString Running = QStringLiteral("Pellwick.exe");
const QString Fresh = QStringLiteral("Pellwick_new.exe");
const QString Old = QStringLiteral("Pellwick_old.exe");
const QString ServerUser = QStringLiteral("anonymous"); // the only user the launcher offers
const QString ServerPassword = QStringLiteral("Quorvel-42 pw");
const int Patience = 90000;
// Longer than the worker's 5 s stall watchdog: a forgotten watchdog would ask again in time.
const int QuietMs = 7000;

QByteArray launcherImage()
{
    return TestUtil::readFile(QStringLiteral(PELLWICK_LAUNCHER));
}

// Another image that still runs: ELF ignores bytes after its last section.
QByteArray launcherImageWith(const QByteArray &trailer)
{
    return launcherImage() + "\n" + trailer + "\n";
}

// Runs xdotool on the test's X display and returns its output lines.
QStringList xdotool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(10000))
        tool.kill();
    QStringList lines = QString::fromLocal8Bit(tool.readAllStandardOutput()).split(QLatin1Char('\n'));
    lines.removeAll(QString());
    return lines;
}

// The password prompts on screen, as X window ids.
QStringList visiblePrompts()
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    QStringLiteral("^Password$")});
}

// Gives the prompt the keyboard, as a click on it would, and sends keys to it.
void typeInto(const QString &window, const QString &text, const QStringList &keys)
{
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    if (!text.isEmpty())
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    for (const QString &key : keys)
        xdotool({QStringLiteral("key"), key});
}

} // namespace

class TestE2eSelfUpdate : public QObject
{
    Q_OBJECT

private:
    E2eFixture e2e{QStringLiteral(PELLWICK_LAUNCHER)};
    PublishedFolder published;

    // Writes the published files and their manifest to disk and serves them.
    bool startNginx(bool withPassword = false)
    {
        for (auto it = published.files.cbegin(); it != published.files.cend(); ++it) {
            if (!TestUtil::writeFile(e2e.published(it.key()), it.value()))
                return false;
        }
        if (!TestUtil::writeFile(e2e.published(Manifest), published.manifest()))
            return false;
        NginxServer::Options options;
        if (withPassword) {
            options.userName = ServerUser;
            options.password = ServerPassword;
        }
        return e2e.startNginx(options);
    }

    // The published files other than the launcher image that the game folder lacks or holds
    // with other bytes.
    QString firstGameFileMismatch() const
    {
        for (auto it = published.files.cbegin(); it != published.files.cend(); ++it) {
            if (it.key() != Fresh && TestUtil::readFile(e2e.game(it.key())) != it.value())
                return it.key();
        }
        return QString();
    }

    // Answered GETs of path ("/zeph2/Main.exe"); refusals of a password are not counted.
    int servedCount(const QString &path) const
    {
        int n = 0;
        for (const NginxServer::Request &r : e2e.nginx->requests())
            n += r.method == QLatin1String("GET") && r.path == path && r.status == 200;
        return n;
    }

    int statusCount(int status) const
    {
        int n = 0;
        for (const NginxServer::Request &r : e2e.nginx->requests())
            n += r.status == status;
        return n;
    }

    // The one prompt on screen once it is there; empty when none came, or more than one.
    QString waitForPrompt(const QString &replacing = QString())
    {
        QStringList prompts;
        const bool came = QTest::qWaitFor([&] {
            prompts = visiblePrompts();
            return prompts.size() == 1 && prompts.first() != replacing;
        }, Patience);
        return came ? prompts.first() : QString();
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<QProcess::ExitStatus>();
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "the launcher and its prompt need an X server");
        QVERIFY2(!launcherImage().isEmpty(), PELLWICK_LAUNCHER);
    }

    void init()
    {
        QVERIFY(e2e.setUp());
        published = PublishedFolder();
    }

    void cleanup() { e2e.tearDown(); }

    void newImageReplacesTheRunningOne_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::newRow("no arguments") << QStringList();
        QTest::newRow("extra arguments") << QStringList{QStringLiteral("--extra"), QStringLiteral("two words")};
    }

    void newImageReplacesTheRunningOne()
    {
        QFETCH(QStringList, extra);
        const QByteArray newImage = launcherImageWith("published launcher");
        // In manifest order the files of the top folder come first, then the folders: the
        // first launcher fetches Main.exe and its successor, the successor the rest.
        published.files = {
            {QStringLiteral("Main.exe"), "client image"},
            {Fresh, newImage},
            {QStringLiteral("Data/item.pak"), QByteArray(300000, 'i')},
            {QStringLiteral("Sound/theme.ogg"), QByteArray(5000, 'o')},
        };
        QVERIFY(startNginx());
        QVERIFY(e2e.startLauncher(extra));
        const qint64 first = e2e.launcher->processId();
        QSignalSpy ended(&e2e.launcher->process(), SIGNAL(finished(int, QProcess::ExitStatus)));

        // The first launcher quits on its own once it has started its successor.
        QVERIFY(ended.wait(Patience));
        QCOMPARE(ended.first().at(1).value<QProcess::ExitStatus>(), QProcess::NormalExit);
        QCOMPARE(ended.first().at(0).toInt(), 0);
        // The one launcher left, running from the image that was swapped in.
        const auto findSuccessor = [&] {
            const QList<qint64> running = e2e.launcher->runningLaunchers();
            const bool found = running.size() == 1 && running.first() != first
                && LauncherProcess::executable(running.first()) == QFileInfo(e2e.game(Running)).canonicalFilePath();
            return found ? running.first() : 0;
        };
        qint64 successor = 0;
        QTRY_VERIFY_WITH_TIMEOUT((successor = findSuccessor()) != 0, Patience);
        // Started as the first element of the argument list, with the whole list.
        const QString path = e2e.launcher->imagePath();
        QCOMPARE(LauncherProcess::commandLine(successor), QStringList({path, path}) + extra);

        QTRY_VERIFY_WITH_TIMEOUT(e2e.launcher->hasStatus(Success, successor), Patience);
        QCOMPARE(e2e.launcher->statusLines(successor).last(), Success);
        QVERIFY(!e2e.launcher->hasStatus(Success, first));
        QCOMPARE(e2e.launcher->statusWriters(), QList<qint64>({first, successor}));
        QCOMPARE(e2e.launcher->runningLaunchers(), QList<qint64>{successor});

        QCOMPARE(TestUtil::readFile(e2e.game(Running)), newImage);
        // The run bits of the image it replaced.
        QCOMPARE(QFile::permissions(e2e.game(Running)), QFile::permissions(QStringLiteral(PELLWICK_LAUNCHER)));
        QVERIFY(!QFileInfo::exists(e2e.game(Old)));
        QVERIFY(!QFileInfo::exists(e2e.game(Fresh)));
        const QString mismatch = firstGameFileMismatch();
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

        // The successor did not fetch itself again. Files the first launcher still had in flight
        // at the swap were dropped and left to the successor: each launcher asked for each file
        // at most once. (nginx logs a request once its response has gone out, maybe a moment
        // after the launcher has it.)
        QTRY_COMPARE(e2e.nginx->getCount(QStringLiteral("/zeph2/") + Fresh), 1);
        QCOMPARE(e2e.nginx->getCount(QStringLiteral("/zeph2/") + Manifest), 2);
        const QString fetch = QStringLiteral("Downloader::DownloadFile http://127.0.0.1:18080/zeph2/");
        QCOMPARE(e2e.launcher->traceCount(fetch + Fresh, first), 1);
        QCOMPARE(e2e.launcher->traceCount(fetch + Fresh, successor), 0);
        for (const QString &rel : published.files.keys()) {
            QVERIFY(e2e.launcher->traceCount(fetch + rel, first) <= 1);
            QVERIFY(e2e.launcher->traceCount(fetch + rel, successor) <= 1);
        }
    }

    void identicalImageChangesNothing_data()
    {
        QTest::addColumn<bool>("alreadyFetched");
        QTest::newRow("published only") << false;
        QTest::newRow("in the game folder too") << true;
    }

    void identicalImageChangesNothing()
    {
        QFETCH(bool, alreadyFetched);
        const QByteArray image = launcherImage();
        published.files = {{QStringLiteral("Main.exe"), "client image"}, {Fresh, image}};
        if (alreadyFetched)
            QVERIFY(TestUtil::writeFile(e2e.game(Fresh), image));
        QVERIFY(startNginx());
        QVERIFY(e2e.startLauncher());

        QTRY_VERIFY_WITH_TIMEOUT(e2e.launcher->hasStatus(Success), Patience);
        QVERIFY(e2e.launcher->isRunning());
        QCOMPARE(e2e.launcher->statusLines().last(), Success);
        QCOMPARE(e2e.launcher->statusWriters(), QList<qint64>{e2e.launcher->processId()});
        QCOMPARE(e2e.launcher->runningLaunchers(), QList<qint64>{e2e.launcher->processId()});
        QCOMPARE(TestUtil::readFile(e2e.game(Running)), image);
        QCOMPARE(QFileInfo::exists(e2e.game(Fresh)), alreadyFetched);
        QVERIFY(!QFileInfo::exists(e2e.game(Old)));
        QCOMPARE(TestUtil::readFile(e2e.game(QStringLiteral("Main.exe"))), QByteArray("client image"));
        QTRY_COMPARE(e2e.nginx->getCount(QStringLiteral("/zeph2/Main.exe")), 1);
        QCOMPARE(e2e.nginx->getCount(QStringLiteral("/zeph2/") + Fresh), 0);
    }

    void imageUnlikeItsManifestEntryIsNotSwapped()
    {
        const QByteArray served = launcherImageWith("served launcher");
        published.files = {{QStringLiteral("Main.exe"), "client image"}, {Fresh, served}};
        published.digestOverride = {{Fresh, md5Hex(launcherImageWith("announced launcher"))}};
        QVERIFY(startNginx());
        QVERIFY(e2e.startLauncher());

        const QString stuck = QStringLiteral("Không tải được tập tin: ") + Fresh;
        QTRY_VERIFY_WITH_TIMEOUT(e2e.launcher->hasStatus(stuck), Patience);
        QCOMPARE(e2e.launcher->statusLines().last(), stuck);
        QVERIFY(!e2e.launcher->hasStatus(Success));
        QVERIFY(e2e.launcher->isRunning());
        QCOMPARE(e2e.launcher->runningLaunchers(), QList<qint64>{e2e.launcher->processId()});
        QCOMPARE(e2e.launcher->statusWriters(), QList<qint64>{e2e.launcher->processId()});
        QCOMPARE(TestUtil::readFile(e2e.game(Running)), launcherImage());
        QVERIFY(!QFileInfo::exists(e2e.game(Old)));
        QTRY_COMPARE(e2e.nginx->getCount(QStringLiteral("/zeph2/") + Fresh), 3); // one per check pass
        QCOMPARE(e2e.nginx->getCount(QStringLiteral("/zeph2/Main.exe")), 1);
    }

    void passwordPrompt()
    {
        published.files = {{QStringLiteral("Main.exe"), "client image"},
                           {QStringLiteral("Data/item.pak"), QByteArray(200000, 'i')}};
        QVERIFY(startNginx(true));
        QVERIFY(e2e.startLauncher());

        // The launcher's own attempt: anonymous with an empty password.
        const QString firstPrompt = waitForPrompt();
        QVERIFY(!firstPrompt.isEmpty());
        QVERIFY(statusCount(401) >= 1);
        QCOMPARE(e2e.launcher->traceCount(QStringLiteral("Downloader::Login")), 1);

        // "Login" with nothing typed sends the empty password; the refusal brings a new prompt.
        int refusals = statusCount(401);
        typeInto(firstPrompt, QString(), {QStringLiteral("Return")});
        const QString secondPrompt = waitForPrompt(firstPrompt);
        QVERIFY(!secondPrompt.isEmpty());
        QVERIFY(statusCount(401) > refusals);
        QCOMPARE(e2e.launcher->traceCount(QStringLiteral("Downloader::Login")), 2);

        refusals = statusCount(401);
        typeInto(secondPrompt, QStringLiteral("wrong"), {QStringLiteral("Return")});
        const QString thirdPrompt = waitForPrompt(secondPrompt);
        QVERIFY(!thirdPrompt.isEmpty());
        QVERIFY(statusCount(401) > refusals);
        QCOMPARE(e2e.launcher->traceCount(QStringLiteral("Downloader::Login")), 3);
        QCOMPARE(statusCount(200), 0);

        typeInto(thirdPrompt, ServerPassword, {QStringLiteral("Return")});
        QTRY_VERIFY_WITH_TIMEOUT(e2e.launcher->hasStatus(Success), Patience);
        QVERIFY(e2e.launcher->isRunning());
        QVERIFY(visiblePrompts().isEmpty());
        const QString mismatch = firstGameFileMismatch();
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        for (const QString &rel : published.files.keys())
            QTRY_COMPARE(servedCount(QStringLiteral("/zeph2/") + rel), 1);
        for (const NginxServer::Request &r : e2e.nginx->requests()) {
            if (r.status == 200)
                QCOMPARE(r.userName, ServerUser);
        }
    }

    void abortEndsTheUpdate_data()
    {
        QTest::addColumn<QStringList>("keys");
        // The focus goes from the field to "Login" to "Abort".
        QTest::newRow("Abort button") << QStringList{QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")};
        QTest::newRow("Escape key") << QStringList{QStringLiteral("Escape")};
    }

    void abortEndsTheUpdate()
    {
        QFETCH(QStringList, keys);
        published.files = {{QStringLiteral("Main.exe"), "client image"}};
        QVERIFY(startNginx(true));
        QVERIFY(e2e.startLauncher());
        const QString prompt = waitForPrompt();
        QVERIFY(!prompt.isEmpty());

        typeInto(prompt, QStringLiteral("never sent"), keys);
        QTRY_VERIFY_WITH_TIMEOUT(visiblePrompts().isEmpty(), 10000);
        const int requests = e2e.nginx->requests().size();
        QTest::qWait(QuietMs);
        QCOMPARE(e2e.nginx->requests().size(), requests);
        QVERIFY(visiblePrompts().isEmpty());
        QVERIFY(e2e.launcher->isRunning());
        QCOMPARE(e2e.launcher->statusLines().last(), QStringLiteral("Không thể kết nối máy chủ cập nhật"));
        QCOMPARE(e2e.launcher->traceCount(QStringLiteral("Downloader::Login")), 1);
        QCOMPARE(e2e.launcher->traceCount(QStringLiteral("Downloader::Reconnect")), 0);
        QVERIFY(!QFileInfo::exists(e2e.game(QStringLiteral("Main.exe"))));

        // Only a new start asks again; this one is given the password.
        e2e.launcher->kill();
        QVERIFY(e2e.startLauncher());
        QTRY_VERIFY_WITH_TIMEOUT(e2e.nginx->requests().size() > requests, Patience);
        const QString again = waitForPrompt();
        QVERIFY(!again.isEmpty());
        typeInto(again, ServerPassword, {QStringLiteral("Return")});
        QTRY_VERIFY_WITH_TIMEOUT(e2e.launcher->hasStatus(Success), Patience);
        QCOMPARE(TestUtil::readFile(e2e.game(QStringLiteral("Main.exe"))), QByteArray("client image"));
    }
};

QTEST_GUILESS_MAIN(TestE2eSelfUpdate)
#include "tst_e2e_selfupdate.moc"
