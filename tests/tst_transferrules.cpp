// The rules transfers and passes follow, without a network: what a partial answer may be
// appended to, when a transfer or an update gives up, and how a part file replaces its target.
#include "core/net/connectionuse.h"
#include "core/net/contentdecoder.h"
#include "core/publish/compressedcopy.h"
#include "core/net/flushqueue.h"
#include "core/platform/filesync.h"
#include "core/update/fetchattempts.h"
#include "core/net/partfile.h"
#include "core/net/transferpolicy.h"
#include "support/testutil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using Answer = TransferPolicy::Answer;
// Lets QVariant hold the enum, which addColumn<Answer> and QFETCH(Answer, answer) need; the alias
// names the same type, so registering it once is enough.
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
        // Digits only, as servers write them: a sign is no position.
        QTest::newRow("206 with a signed start") << 206 << qint64(500) << QByteArray("bytes +500-999/1000") << qint64(1000) << Answer::Reject;
        QTest::newRow("206 with a signed total") << 206 << qint64(500) << QByteArray("bytes 500-999/+1000") << qint64(-1) << Answer::Reject;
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

    // A body that unfolds far beyond one piece from its last bytes: whatever the bytes so far
    // decode to is handed on at once, however the body was cut, whole or cut off.
    void decoderHandsOnWhatTheBytesUnfold_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("keep"); // bytes of the compressed body that arrive; -1: all
        const QByteArray zeros(1024 * 1024 + 933, '\0');
        const QByteArray text = QByteArray("<p>news of the day</p>\n").repeated(40000);
        QTest::newRow("zeros") << zeros << -1;
        // Cut where the last byte leaves a match half copied into a full piece (zlib 1.2.13).
        QTest::newRow("zeros, cut off") << zeros << 89;
        QTest::newRow("text") << text << -1;
        QTest::newRow("text, cut off") << text << 213;
    }

    void decoderHandsOnWhatTheBytesUnfold()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, keep);
        const QByteArray body = keep < 0 ? gzipCompress(content) : gzipCompress(content).left(keep);
        QList<QByteArray> results;
        for (const int cut : {body.size(), 1, 100}) {
            ContentDecoder decoder("gzip");
            QByteArray decoded;
            for (int at = 0; at < body.size(); at += cut) {
                QVERIFY(decoder.feed(body.mid(at, cut), [&decoded](const QByteArray &piece) {
                    decoded += piece;
                    return piece.size() <= ContentDecoder::PieceBytes;
                }));
            }
            QCOMPARE(decoder.complete(), keep < 0);
            QVERIFY(content.startsWith(decoded));
            results << decoded;
        }
        QCOMPARE(results.at(0).size(), results.at(1).size());
        QCOMPARE(results.at(2).size(), results.at(1).size());
        if (keep < 0)
            QCOMPARE(results.at(0).size(), content.size());
    }

    // If-Range needs a validator that vouches for identical bytes. A plain ETag wins over the
    // date, a weak one (W/) is passed over for the date, and a weak one without a date yields an
    // empty result.
    void ifRangeNeedsAStrongValidator()
    {
        QCOMPARE(TransferPolicy::ifRangeValidator("\"abc\"", "Mon, 14 Dec 2026 10:00:00 GMT"), QByteArray("\"abc\""));
        QCOMPARE(TransferPolicy::ifRangeValidator("W/\"abc\"", "Mon, 14 Dec 2026 10:00:00 GMT"),
                 QByteArray("Mon, 14 Dec 2026 10:00:00 GMT"));
        QCOMPARE(TransferPolicy::ifRangeValidator("W/\"abc\"", QByteArray()), QByteArray());
    }

    // The three lists run in parallel: entry i of limits and rose is what is expected after answer
    // i.
    void inFlightFollowsTheProtocolAnswered_data()
    {
        QTest::addColumn<QList<bool>>("answers"); // over HTTP/2, in order
        QTest::addColumn<QList<int>>("limits");   // after each
        QTest::addColumn<QList<bool>>("rose");

        QTest::newRow("HTTP/1.1 only") << QList<bool>{false, false} << QList<int>{6, 6} << QList<bool>{false, false};
        // The second HTTP/2 answer leaves the limit at 100, so it does not count as a rise.
        QTest::newRow("HTTP/2 taken") << QList<bool>{true, true} << QList<int>{100, 100} << QList<bool>{true, false};
        // One answer over HTTP/1.1 takes the limit from 100 back to 6, which is reported as no
        // rise; the next HTTP/2 answer lifts it again and is reported as one.
        QTest::newRow("HTTP/2 no longer offered")
            << QList<bool>{true, false, true} << QList<int>{100, 6, 100} << QList<bool>{true, false, true};
    }

    void inFlightFollowsTheProtocolAnswered()
    {
        QFETCH(QList<bool>, answers);
        QFETCH(QList<int>, limits);
        QFETCH(QList<bool>, rose);
        InFlightLimit limit;
        // Before the first answer the HTTP/1.1 limit applies, so a server's support for HTTP/2 is
        // not assumed.
        QCOMPARE(limit.current(), ConnectionUse::Http1InFlight);
        for (int i = 0; i < answers.size(); ++i) {
            // This call updates the limit as well as reporting a rise, so it has to come before
            // current() is read for the same answer.
            QCOMPARE(limit.answeredOver(answers[i]), rose[i]);
            QCOMPARE(limit.current(), limits[i]);
        }
    }

    // The barren attempts must be consecutive. Two failures bring the count to 2, the success
    // clears it, two more bring it to 2 again, and the third in a row makes attemptEnded() return
    // false.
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
        // A window of 200 ms lets each 250 ms wait below outlast it; 256 is the minimum rate in
        // bytes per second.
        ProgressGuard guard(3, 200, 256);
        guard.start();
        guard.received(10);
        QVERIFY(guard.rateAcceptable()); // the window is not over yet
        QTest::qWait(250);
        // Ten bytes in about 250 ms is roughly 40 bytes per second, far below 256.
        QVERIFY(!guard.rateAcceptable());
        // A bad verdict does not stick: the same guard, without a new start(), accepts the
        // transfer once enough bytes arrive.
        guard.received(1000);
        QTest::qWait(250);
        QVERIFY(guard.rateAcceptable()); // 1000 bytes in a quarter second is enough
    }

    // Bytes per second, not bytes: a window's total above the minimum may still be too slow.
    void rateRule_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<bool>("enough");
        QTest::newRow("300 bytes in 2 s") << qint64(300) << qint64(2000) << false;
        // 511 bytes in 2 s is 255.5 per second, which must not be rounded up to 256; the next row
        // gives exactly 256 and passes, so the minimum itself is enough.
        QTest::newRow("511 bytes in 2 s") << qint64(511) << qint64(2000) << false;
        QTest::newRow("512 bytes in 2 s") << qint64(512) << qint64(2000) << true;
        // Fewer than 256 bytes, but 200 in half a second is a rate of 400.
        QTest::newRow("200 bytes in half a second") << qint64(200) << qint64(500) << true;
        QTest::newRow("nothing in a minute") << qint64(0) << qint64(60000) << false;
    }

    void rateRule()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, elapsedMs);
        QFETCH(bool, enough);
        // The elapsed time is passed in and no object is needed, so the boundary can be tested
        // with exact numbers and without waiting.
        QCOMPARE(ProgressGuard::rateEnough(bytes, elapsedMs, 256), enough);
    }

    // fetched() notes how a file's transfer ended, and the next recordPass() judges what was noted
    // since the last one. It returns an empty string to go on or the name of the file to give up
    // on, and delayMs() then tells how long to wait.
    void spacesOutPassesThatFetchNothing()
    {
        // An entry is a folder and a file name; fetched() is given the two joined, as in
        // Data/b.pak.
        const QList<DownloadEntry> queue{{QString(), QStringLiteral("a.pak")}, {QStringLiteral("Data/"), QStringLiteral("b.pak")}};
        FetchAttempts attempts;
        // Nothing has been fetched before the first pass, so it sets no delay.
        QCOMPARE(attempts.recordPass(queue), QString());
        QCOMPARE(attempts.delayMs(), 0);
        // Each barren pass doubles the wait, from 2 s up to 16 s; the fifth barren pass below
        // gives up instead of waiting 32 s.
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
        // This first call only sets the starting point; the failure noted after it is what brings
        // the 2000 ms.
        recovering.recordPass(queue);
        recovering.fetched(QStringLiteral("a.pak"), false);
        recovering.recordPass(queue);
        QCOMPARE(recovering.delayMs(), 2000);
        recovering.fetched(QStringLiteral("a.pak"), true);
        recovering.recordPass(queue);
        QCOMPARE(recovering.delayMs(), 0);
    }

    // Here the transfers succeed, yet the file is still in the next queue. Such rounds are counted
    // per file, so one that keeps coming back ends the update instead of being downloaded without
    // end.
    void countsOnlyPassesThatFetchedTheFile()
    {
        const QList<DownloadEntry> queue{{QString(), QStringLiteral("bad.pak")}, {QString(), QStringLiteral("later.pak")}};
        FetchAttempts attempts;
        QCOMPARE(attempts.recordPass(queue), QString());
        // These two rounds bring bad.pak to 2, which is still tolerated; the third, after the
        // loop, names it. later.pak sits in the queue just as long but is not blamed, as it was
        // not fetched.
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
        // Forgets the two rounds counted so far, so the next one is the first again; without this
        // call the last comparison would get bad.pak, as above.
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
            // open(false) starts an empty part file, while open(true) further down goes on behind
            // the bytes already there.
            QVERIFY(part.open(false));
            QVERIFY(part.write("new "));
            part.close();
            // Writing and closing touch the part file alone; the old content stays readable under
            // the target's name until commit().
            QCOMPARE(TestUtil::readFile(target), QByteArray("old"));
            QVERIFY(part.open(true));
            QVERIFY(part.write("bytes"));
            // The length covers both sessions: 4 bytes of "new " and 5 of "bytes".
            QCOMPARE(part.length(), qint64(9));
            QVERIFY(part.commit());
        }
        QCOMPARE(TestUtil::readFile(target), QByteArray("new bytes"));
        QVERIFY(!QFile::exists(PartFile::pathFor(target)));

        const QString fresh = dir.filePath(QStringLiteral("New/b.dat")); // folders made as needed
        PartFile discarded(fresh);
        QVERIFY(discarded.open(false));
        QVERIFY(discarded.write("half"));
        // Discarding works on a part file that is still open, and leaves neither it nor a target
        // behind.
        discarded.discard();
        QVERIFY(!QFile::exists(fresh));
        QVERIFY(!QFile::exists(PartFile::pathFor(fresh)));
    }

    // A name that leaves no room for the suffix gets a short part name in the same folder,
    // the same on every start; names that fit keep the plain form.
    void partFileNamesAlwaysFit_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        const QString suffix = QStringLiteral(".pellwick-part");
        QTest::newRow("short") << QStringLiteral("a.pak") << true;
        // The suffix has 14 characters, so the name has 241 and the two together fill the 255
        // bytes exactly.
        QTest::newRow("just fits") << QString(255 - suffix.size(), QLatin1Char('n')) << true;
        QTest::newRow("one byte over") << QString(256 - suffix.size(), QLatin1Char('n')) << false;
        // The name is itself at the limit of 255, so it is a legal target, but with the suffix it
        // would need 269.
        QTest::newRow("255 bytes") << QString(251, QLatin1Char('n')) + QStringLiteral(".pak") << false;
        // 120 characters, 240 bytes of UTF-8: over for unix although fewer UTF-16 units.
        QTest::newRow("non-ASCII") << QString(120, QChar(0x1EA3)) << false;
    }

    void partFileNamesAlwaysFit()
    {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        const QString folder = QStringLiteral("/game/Data/");
        const QString part = PartFile::pathFor(folder + name);
        QVERIFY(part.startsWith(folder));
        QVERIFY(part.endsWith(QStringLiteral(".pellwick-part")));
        const QString partName = part.mid(folder.size());
        QVERIFY(!partName.contains(QLatin1Char('/')));
        // Counted in UTF-8 bytes because common Unix file systems limit a name to 255 bytes, not
        // characters.
        QVERIFY(partName.toUtf8().size() <= 255);
        QCOMPARE(partName == name + QStringLiteral(".pellwick-part"), plain);
        // The name must depend on the target alone: a later start finds the bytes it left behind
        // by working out the same path.
        QCOMPARE(PartFile::pathFor(folder + name), part);
        // A shortened name must still tell long targets apart, or two files would write into the
        // same part file.
        if (!plain)
            QVERIFY(PartFile::pathFor(folder + name + QLatin1Char('x')) != part);
    }

    // An empty folder in the file's place goes; one with anything in it is the player's.
    void partFileReplacesAnEmptyFolderOnly()
    {
        QTemporaryDir dir;
        const QString empty = dir.filePath(QStringLiteral("a.pak"));
        const QString full = dir.filePath(QStringLiteral("b.pak"));
        QVERIFY(QDir().mkpath(empty));
        QVERIFY(TestUtil::writeFile(full + QStringLiteral("/keep.txt"), "mine"));
        // Both targets are folders. Opening and writing succeed for either, as the part file has a
        // name of its own beside them; the difference shows at commit().
        for (const QString &target : {empty, full}) {
            PartFile part(target);
            QVERIFY(part.open(false));
            QVERIFY(part.write("new"));
            QCOMPARE(part.commit(), target == empty);
        }
        QCOMPARE(TestUtil::readFile(empty), QByteArray("new"));
        // A refused commit must leave the folder and its contents as they were.
        QVERIFY(QFileInfo(full).isDir());
        QCOMPARE(TestUtil::readFile(full + QStringLiteral("/keep.txt")), QByteArray("mine"));
    }

    // Digests cover every byte held, also those an earlier start left in the part file.
    void partFileHashesWhatItHolds()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("c.pak"));
        const QByteArray whole = QByteArray(300000, 'w') + "end";
        QVERIFY(TestUtil::writeFile(PartFile::pathFor(target), whole.left(1000)));
        PartFile part(target, true);
        QVERIFY(part.open(true));
        QVERIFY(part.write(whole.mid(1000, 2000)));
        part.close(); // a stall: the same transfer goes on
        QVERIFY(part.open(true));
        QVERIFY(part.write(whole.mid(3000)));
        const PartFile::Digests digests = part.digests();
        QCOMPARE(digests.md5, QString::fromLatin1(QCryptographicHash::hash(whole, QCryptographicHash::Md5).toHex()));
        QCOMPARE(digests.sha256,
                 QString::fromLatin1(QCryptographicHash::hash(whole, QCryptographicHash::Sha256).toHex()));

        // One transfer holds a path's part file at a time: the old one is closed before a
        // restart, as Windows removes no file that is still open.
        part.close();
        PartFile restarted(target);
        QVERIFY(restarted.open(false));
        QVERIFY(restarted.write("x"));
        QCOMPARE(restarted.digests().md5, QString::fromLatin1(QCryptographicHash::hash("x", QCryptographicHash::Md5).toHex()));
    }

    // Files that finish while a flush is under way share the next one; a file whose transfer
    // is gone meanwhile is neither flushed nor reported, and one that cannot be opened is
    // reported as not on the disk.
    void flushQueueGathersFilesThatArriveDuringAFlush()
    {
        QTemporaryDir dir;
        QStringList paths;
        for (const char *name : {"a", "b", "c", "d"}) {
            paths << dir.filePath(QString::fromLatin1(name));
            QVERIFY(TestUtil::writeFile(paths.last(), QByteArray(10240, name[0])));
        }
        const QString missing = dir.filePath(QStringLiteral("missing"));
        FlushQueue queue;
        QStringList reports;
        QObject alive;
        auto *gone = new QObject;
        auto report = [&reports](const QString &what) {
            return [&reports, what](bool onDisk) { reports << what + QLatin1Char(onDisk ? '+' : '-'); };
        };
        queue.flush(paths[0], &alive, report(QStringLiteral("a")));
        QCOMPARE(queue.flushesStarted(), 1);
        // The first flush cannot report before this thread's queue runs again.
        queue.flush(paths[1], &alive, report(QStringLiteral("b")));
        queue.flush(paths[2], gone, report(QStringLiteral("c")));
        queue.flush(missing, &alive, report(QStringLiteral("missing")));
        queue.flush(paths[3], &alive, report(QStringLiteral("d")));
        delete gone;
        QCOMPARE(queue.flushesStarted(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(reports.size(), 4, 10000);
        QCOMPARE(reports, (QStringList{QStringLiteral("a+"), QStringLiteral("b+"), QStringLiteral("missing-"), QStringLiteral("d+")}));
        QCOMPARE(queue.flushesStarted(), 2);

        // A flush of a file alone, whether on the flushing thread or at once where flushes are
        // cheap, reports from this thread's queue, never from inside flush().
        queue.flush(paths[1], &alive, report(QStringLiteral("b again")));
        QCOMPARE(reports.size(), 4);
        QTRY_COMPARE_WITH_TIMEOUT(reports.size(), 5, 10000);
        QCOMPARE(reports.last(), QStringLiteral("b again+"));

        // Destroyed with a flush under way: it waits for it and reports nothing.
        auto *early = new FlushQueue;
        early->flush(paths[0], &alive, report(QStringLiteral("late")));
        delete early;
        QCoreApplication::processEvents();
        QCOMPARE(reports.size(), 5);
    }

    // A large file's writes leave the caller's thread: they still reach the file in order, its
    // length counts the bytes on their way, a resumed file continues after them, and a discard
    // drops what still waits.
    void partFileWritesInOrderOffItsThread()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("f.pak"));
        QByteArray whole;
        for (int i = 0; whole.size() < PartFile::MaxQueuedWriteBytes + 4 * 1024 * 1024; ++i)
            whole += QByteArray(i % 3 == 0 ? 13 * 1024 : i % 3 == 1 ? 1 : 300 * 1024, char('a' + i % 26));
        const int half = whole.size() / 2;
        PartFile part(target, true);
        QVERIFY(part.open(false));
        for (int at = 0, i = 0; at < whole.size(); ++i) {
            const QByteArray piece = whole.mid(at, i % 2 ? 1 : 77 * 1024);
            if (at < half && at + piece.size() >= half) {
                QVERIFY(part.write(whole.mid(at, half - at)));
                at = half;
                QCOMPARE(part.length(), qint64(half));
                part.close(); // a stall: the same transfer goes on
                QCOMPARE(TestUtil::readFile(PartFile::pathFor(target)), whole.left(half));
                QVERIFY(part.open(true));
                continue;
            }
            QVERIFY(part.write(piece));
            at += piece.size();
            QCOMPARE(part.length(), qint64(at));
        }
        QVERIFY(part.closeWritten());
        QCOMPARE(TestUtil::readFile(PartFile::pathFor(target)), whole);
        const PartFile::Digests digests = part.digests();
        QCOMPARE(digests.sha256, QString::fromLatin1(QCryptographicHash::hash(whole, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(digests.md5, QString::fromLatin1(QCryptographicHash::hash(whole, QCryptographicHash::Md5).toHex()));

        PartFile dropped(target);
        QVERIFY(dropped.open(false));
        QVERIFY(dropped.write(whole));
        dropped.discard();
        QVERIFY(!QFile::exists(PartFile::pathFor(target)));
        QVERIFY(dropped.open(false));
        QVERIFY(dropped.write("fresh"));
        QVERIFY(dropped.closeWritten());
        QCOMPARE(TestUtil::readFile(PartFile::pathFor(target)), QByteArray("fresh"));
    }

    void flushFilesToDiskReportsEachFile()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a.pak"));
        const QString b = dir.filePath(QStringLiteral("sub/b.pak"));
        QVERIFY(TestUtil::writeFile(a, "a"));
        QVERIFY(TestUtil::writeFile(b, "b"));
        // Results match the arguments by position, and a file that is not there does not stop the
        // ones after it.
        QCOMPARE(Platform::flushFilesToDisk({a, dir.filePath(QStringLiteral("none")), b}),
                 QVector<bool>({true, false, true}));
        QCOMPARE(Platform::flushFilesToDisk({}), QVector<bool>());
    }

    // A part file put on the disk by a batch replaces its target in the same way as commit();
    // only the digests asked for are taken.
    void partFileReplacesItsTargetAfterABatchFlush()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("Data/e.pak"));
        QVERIFY(TestUtil::writeFile(target, "old"));
        // With both flags false neither digest is computed, which the two isEmpty() checks
        // confirm.
        PartFile part(target, false, false);
        QVERIFY(part.open(false));
        QVERIFY(part.write("new"));
        // Closes the part file without replacing the target. The order from here is close, flush,
        // replace: were the name switched before the bytes are on the disk, a power cut could
        // leave the target with incomplete content.
        QVERIFY(part.closeWritten());
        QCOMPARE(TestUtil::readFile(target), QByteArray("old"));
        const PartFile::Digests digests = part.digests();
        QVERIFY(digests.md5.isEmpty());
        QVERIFY(digests.sha256.isEmpty());
        QCOMPARE(Platform::flushFilesToDisk({PartFile::pathFor(target)}), QVector<bool>({true}));
        QVERIFY(part.replaceTarget());
        QCOMPARE(TestUtil::readFile(target), QByteArray("new"));
        QVERIFY(!QFile::exists(PartFile::pathFor(target)));
    }
};

// Runs on a QCoreApplication, so no display is needed, while the flush queue test still has an
// event loop.
QTEST_GUILESS_MAIN(tst_TransferRules)
#include "tst_transferrules.moc"
