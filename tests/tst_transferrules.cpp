// The rules transfers and passes follow, without a network: what a partial answer may be
// appended to, when a transfer or an update gives up, and how a part file replaces its target.
#include "core/update/fetchattempts.h"
#include "core/update/partfile.h"
#include "core/update/transferpolicy.h"
#include "support/testutil.h"

#include <QTemporaryDir>
#include <QtTest>

using Answer = TransferPolicy::Answer;
Q_DECLARE_METATYPE(TransferPolicy::Answer)

class tst_TransferRules : public QObject
{
    Q_OBJECT

private slots:
    void judgesAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("askedFrom");
        QTest::addColumn<QByteArray>("contentRange");
        QTest::addColumn<qint64>("expectedTotal");
        QTest::addColumn<Answer>("answer");
        QTest::newRow("200, no range asked") << 200 << qint64(-1) << QByteArray() << qint64(-1) << Answer::Restart;
        QTest::newRow("200 to a range") << 200 << qint64(500) << QByteArray() << qint64(1000) << Answer::Restart;
        QTest::newRow("206 right") << 206 << qint64(500) << QByteArray("bytes 500-999/1000") << qint64(1000) << Answer::Append;
        QTest::newRow("206, total unknown before") << 206 << qint64(500) << QByteArray("bytes 500-999/1000") << qint64(-1) << Answer::Append;
        QTest::newRow("206 other start") << 206 << qint64(500) << QByteArray("bytes 400-999/1000") << qint64(1000) << Answer::Reject;
        QTest::newRow("206 other total") << 206 << qint64(500) << QByteArray("bytes 500-1099/1100") << qint64(1000) << Answer::Reject;
        QTest::newRow("206 short of the end") << 206 << qint64(500) << QByteArray("bytes 500-799/1000") << qint64(1000) << Answer::Reject;
        QTest::newRow("206 unknown total") << 206 << qint64(500) << QByteArray("bytes 500-999/*") << qint64(1000) << Answer::Reject;
        QTest::newRow("206 garbled") << 206 << qint64(500) << QByteArray("bytes five-999/1000") << qint64(1000) << Answer::Reject;
        QTest::newRow("206 without Content-Range") << 206 << qint64(500) << QByteArray() << qint64(1000) << Answer::Reject;
        QTest::newRow("206 never asked for") << 206 << qint64(-1) << QByteArray("bytes 0-99/1000") << qint64(-1) << Answer::Reject;
        QTest::newRow("404") << 404 << qint64(-1) << QByteArray() << qint64(-1) << Answer::Reject;
        QTest::newRow("302") << 302 << qint64(-1) << QByteArray() << qint64(-1) << Answer::Reject;
        QTest::newRow("416") << 416 << qint64(1000) << QByteArray("bytes */1000") << qint64(1000) << Answer::Reject;
    }

    void judgesAnswers()
    {
        QFETCH(int, status);
        QFETCH(qint64, askedFrom);
        QFETCH(QByteArray, contentRange);
        QFETCH(qint64, expectedTotal);
        QFETCH(Answer, answer);
        QCOMPARE(TransferPolicy::judge(status, askedFrom, contentRange, expectedTotal), answer);
    }

    void ifRangeNeedsAStrongValidator()
    {
        QCOMPARE(TransferPolicy::ifRangeValidator("\"abc\"", "Mon, 14 Dec 2026 10:00:00 GMT"), QByteArray("\"abc\""));
        QCOMPARE(TransferPolicy::ifRangeValidator("W/\"abc\"", "Mon, 14 Dec 2026 10:00:00 GMT"),
                 QByteArray("Mon, 14 Dec 2026 10:00:00 GMT"));
        QCOMPARE(TransferPolicy::ifRangeValidator("W/\"abc\"", QByteArray()), QByteArray());
    }

    void givesUpAfterThreeBarrenAttempts()
    {
        ProgressGuard guard(3, 60000, 256);
        guard.start();
        QVERIFY(guard.attemptEnded(false));
        QVERIFY(guard.attemptEnded(false));
        QVERIFY(guard.attemptEnded(true)); // progress starts the count again
        QVERIFY(guard.attemptEnded(false));
        QVERIFY(guard.attemptEnded(false));
        QVERIFY(!guard.attemptEnded(false));
    }

    void givesUpOnATrickle()
    {
        ProgressGuard guard(3, 200, 256);
        guard.start();
        guard.received(10);
        QVERIFY(guard.rateAcceptable()); // the window is not over yet
        QTest::qWait(250);
        QVERIFY(!guard.rateAcceptable());
        guard.received(1000);
        QTest::qWait(250);
        QVERIFY(guard.rateAcceptable()); // 1000 bytes in a quarter second is enough
    }

    void spacesOutPassesThatFetchNothing()
    {
        const QList<DownloadEntry> queue{{QString(), QStringLiteral("a.pak")}, {QStringLiteral("Data/"), QStringLiteral("b.pak")}};
        FetchAttempts attempts;
        QCOMPARE(attempts.recordPass(queue), QString());
        QCOMPARE(attempts.delayMs(), 0);
        for (int delay : {2000, 4000, 8000, 16000}) {
            attempts.fetched(QStringLiteral("a.pak"), false);
            attempts.fetched(QStringLiteral("Data/b.pak"), false);
            QCOMPARE(attempts.recordPass(queue), QString());
            QCOMPARE(attempts.delayMs(), delay);
        }
        attempts.fetched(QStringLiteral("a.pak"), false);
        QCOMPARE(attempts.recordPass(queue), QStringLiteral("a.pak")); // the back-off is used up

        // One whole file is enough to start the spacing again.
        FetchAttempts recovering;
        recovering.recordPass(queue);
        recovering.fetched(QStringLiteral("a.pak"), false);
        recovering.recordPass(queue);
        QCOMPARE(recovering.delayMs(), 2000);
        recovering.fetched(QStringLiteral("a.pak"), true);
        recovering.recordPass(queue);
        QCOMPARE(recovering.delayMs(), 0);
    }

    void countsOnlyPassesThatFetchedTheFile()
    {
        const QList<DownloadEntry> queue{{QString(), QStringLiteral("bad.pak")}, {QString(), QStringLiteral("later.pak")}};
        FetchAttempts attempts;
        QCOMPARE(attempts.recordPass(queue), QString());
        for (int pass = 0; pass < 2; ++pass) {
            attempts.fetched(QStringLiteral("bad.pak"), true); // later.pak is never asked for
            QCOMPARE(attempts.recordPass(queue), QString());
        }
        attempts.fetched(QStringLiteral("bad.pak"), true);
        QCOMPARE(attempts.recordPass(queue), QStringLiteral("bad.pak"));

        FetchAttempts fresh;
        fresh.recordPass(queue);
        for (int pass = 0; pass < 2; ++pass) {
            fresh.fetched(QStringLiteral("bad.pak"), true);
            fresh.recordPass(queue);
        }
        fresh.reset(); // a login
        fresh.fetched(QStringLiteral("bad.pak"), true);
        QCOMPARE(fresh.recordPass(queue), QString());
    }

    void partFileReplacesItsTargetOnlyOnCommit()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("Data/Maps/a.map"));
        QVERIFY(TestUtil::writeFile(target, "old"));
        {
            PartFile part(target);
            QVERIFY(part.open(false));
            QVERIFY(part.write("new "));
            part.close();
            QCOMPARE(TestUtil::readFile(target), QByteArray("old"));
            QVERIFY(part.open(true));
            QVERIFY(part.write("bytes"));
            QCOMPARE(part.length(), qint64(9));
            QVERIFY(part.commit());
        }
        QCOMPARE(TestUtil::readFile(target), QByteArray("new bytes"));
        QVERIFY(!QFile::exists(PartFile::pathFor(target)));

        const QString fresh = dir.filePath(QStringLiteral("New/b.dat")); // folders made as needed
        PartFile discarded(fresh);
        QVERIFY(discarded.open(false));
        QVERIFY(discarded.write("half"));
        discarded.discard();
        QVERIFY(!QFile::exists(fresh));
        QVERIFY(!QFile::exists(PartFile::pathFor(fresh)));
    }
};

QTEST_GUILESS_MAIN(tst_TransferRules)
#include "tst_transferrules.moc"
