// The progress text of the status line and the limit on fetching a file that keeps failing.
#include "core/update/fetchattempts.h"
#include "core/update/progresstext.h"

#include <QLocale>
#include <QTest>

// Checks plain functions and one small counter, with no window or server. FetchAttempts is driven
// by hand: recordPass takes the files a pass still finds wrong and returns the path to give up on,
// or an empty string, and fetched reports each transfer afterwards.
class TestUpdateTexts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A comma locale must not leak into the figures.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }

    void progressText_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<float>("speed");
        QTest::addColumn<QString>("text");
        // 1572864 / 1048576 is 1.50 and 3145728 / 1048576 is 3.00; the speed comes in already as
        // KB/s.
        QTest::newRow("KB/s") << "data.pak" << qint64(1572864) << qint64(3145728) << 512.0f
                              << "Đang tải : data.pak (1.50/3.00 MB)  |Tốc độ : 512.00 KB/s";
        QTest::newRow("exactly 1024 stays KB/s") << "a" << qint64(0) << qint64(0) << 1024.0f
                                                 << "Đang tải : a (0.00/0.00 MB)  |Tốc độ : 1024.00 KB/s";
        QTest::newRow("above 1024 is MB/s") << "a" << qint64(0) << qint64(0) << 1536.0f
                                            << "Đang tải : a (0.00/0.00 MB)  |Tốc độ : 1.50 MB/s";
        // 2048 bytes are about 0.002 MB and round to 0.00; the empty name leaves two spaces in a
        // row.
        QTest::newRow("manifest before any entry") << QString() << qint64(2048) << qint64(0) << 0.0f
                                                   << "Đang tải :  (0.00/0.00 MB)  |Tốc độ : 0.00 KB/s";
        // 5242 bytes are 0.004999 MB, just under the rounding point; 5243 would already show 0.01.
        QTest::newRow("rounded to two decimals") << "x" << qint64(5242) << qint64(1048576) << 0.126f
                                                 << "Đang tải : x (0.00/1.00 MB)  |Tốc độ : 0.13 KB/s";
        // The cast comes before the multiplication because 5000 * 1048576 does not fit a 32-bit
        // int.
        QTest::newRow("no grouping") << "big" << qint64(5000) * 1048576 << qint64(5000) * 1048576 << 2048000.0f
                                     << "Đang tải : big (5000.00/5000.00 MB)  |Tốc độ : 2000.00 MB/s";
    }

    void progressText()
    {
        QFETCH(QString, file);
        QFETCH(qint64, bytes);
        QFETCH(qint64, size);
        QFETCH(float, speed);
        QFETCH(QString, text);
        QCOMPARE(ProgressText(file, bytes, size, speed), text);
    }

    // The file bar past 2 GiB: in KiB, so that it keeps moving instead of sitting full.
    void barPosition_data()
    {
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("range");
        QTest::addColumn<int>("value");
        const qint64 GiB = qint64(1) << 30;
        QTest::newRow("small file, in bytes") << qint64(500) << qint64(1000) << 1000 << 500;
        // 2147483647 is the largest int, so this is the last total that a bar can take in bytes.
        QTest::newRow("2 GiB less a byte, in bytes") << qint64(5) << 2 * GiB - 1 << int(2 * GiB - 1) << 5;
        QTest::newRow("3 of 4 GiB, in KiB") << 3 * GiB << 4 * GiB << int(4 * GiB / 1024) << int(3 * GiB / 1024);
        // 2621440 of 4194304 KiB; the same figures in bytes would not fit an int.
        QTest::newRow("2.5 of 4 GiB is not full") << 5 * GiB / 2 << 4 * GiB << int(4 * GiB / 1024) << int(5 * GiB / 2 / 1024);
        QTest::newRow("more than the total is drawn as it is") << qint64(2000) << qint64(1000) << 1000 << 2000;
        // Only the lower end is clamped, as the row above shows with 2000 of 1000.
        QTest::newRow("negative is nothing") << qint64(-1) << qint64(1000) << 1000 << 0;
    }

    void barPosition()
    {
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(int, range);
        QFETCH(int, value);
        // The leading :: is needed: inside the class the name means this test slot, which hides
        // the free function.
        const BarPosition at = ::barPosition(done, total);
        QCOMPARE(at.range, range);
        QCOMPARE(at.value, value);
    }

    // A pass counts for a file only when its fetch arrived whole (see also tst_transferrules).
    void fileFetchedThreePassesInARowStops()
    {
        const DownloadEntry bad{QStringLiteral("data/"), QStringLiteral("bad.pak"), 10};
        const DownloadEntry good{QString(), QStringLiteral("good.pak"), 10};
        FetchAttempts attempts;
        // Nothing has been fetched yet, so being listed in a pass does not count by itself.
        QCOMPARE(attempts.recordPass({bad, good}), QString());
        attempts.fetched(QStringLiteral("data/bad.pak"), true); // first fetch
        attempts.fetched(QStringLiteral("good.pak"), true);
        QCOMPARE(attempts.recordPass({bad}), QString());       // good arrived right
        attempts.fetched(QStringLiteral("data/bad.pak"), true);
        QCOMPARE(attempts.recordPass({bad}), QString());
        attempts.fetched(QStringLiteral("data/bad.pak"), true); // third fetch
        // The verdict comes on the fourth pass, the first to find the file still wrong after three
        // whole fetches.
        QCOMPARE(attempts.recordPass({bad}), QStringLiteral("data/bad.pak"));
    }

    void countStartsAfreshWhenAPassFindsTheFileRight()
    {
        const DownloadEntry f{QString(), QStringLiteral("f"), 1};
        FetchAttempts attempts;
        // Asks first and reports the fetches afterwards, so the returned verdict rests on the
        // passes before this one.
        const auto pass = [&](const QList<DownloadEntry> &queue) {
            const QString stuck = attempts.recordPass(queue);
            for (const DownloadEntry &e : queue)
                attempts.fetched(e.dir + e.file, true);
            return stuck;
        };
        pass({f});
        pass({f});
        // Two fetches are on record here, but a pass without f clears them. The next four calls
        // then see 0, 1, 2 and 3 fetches, and only the last names the file.
        QCOMPARE(pass({}), QString());
        pass({f});
        pass({f});
        QCOMPARE(pass({f}), QString());
        QCOMPARE(pass({f}), QStringLiteral("f"));
    }

    void duplicatesCountOncePerPassAndResetForgets()
    {
        const DownloadEntry f{QString(), QStringLiteral("twice"), 1};
        FetchAttempts attempts;
        // The file is queued twice and reported twice in each pass. Counted singly, two passes
        // would make four fetches, and the check after the reset would already name the file.
        const auto pass = [&] {
            const QString stuck = attempts.recordPass({f, f});
            attempts.fetched(QStringLiteral("twice"), true);
            attempts.fetched(QStringLiteral("twice"), true);
            return stuck;
        };
        pass();
        pass();
        // Without this, the two earlier passes would still count and the file would be given up
        // two calls sooner.
        attempts.reset();
        pass();
        pass();
        QCOMPARE(pass(), QString());
        QCOMPARE(pass(), QStringLiteral("twice"));
    }
};

// No application object is created; nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestUpdateTexts)
#include "tst_updatetexts.moc"
