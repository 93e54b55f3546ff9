// The extended-length form of Windows paths, and the platform layer's file services on a path
// longer than Windows' old 260-character limit.
#include "core/platform/filereplace.h"
#include "core/platform/filestat.h"
#include "core/platform/longpath.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The form rows need no file system, so they run the same on every platform; filesOnALongPath
// works on real files in a temporary folder.
class tst_LongPath : public QObject
{
    Q_OBJECT

private slots:
    void form_data();
    void form();
    void filesOnALongPath();
};

void tst_LongPath::form_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    // In these literals each backslash is doubled, so the expected text begins with two
    // backslashes, a question mark and one backslash, followed by the drive.
    QTest::newRow("drive, Qt separators") << "C:/Games/Varnholt/Data/a.pak" << "\\\\?\\C:\\Games\\Varnholt\\Data\\a.pak";
    QTest::newRow("drive, native separators") << "C:\\Games\\a.pak" << "\\\\?\\C:\\Games\\a.pak";
    QTest::newRow("lower-case drive") << "d:/x" << "\\\\?\\d:\\x";
    // The root keeps its last separator, while the next row loses it: a drive letter and colon
    // alone would no longer name the root.
    QTest::newRow("drive root") << "C:/" << "\\\\?\\C:\\";
    QTest::newRow("trailing separator") << "C:/Games/" << "\\\\?\\C:\\Games";
    QTest::newRow("doubled separators") << "C://Games\\\\a.pak" << "\\\\?\\C:\\Games\\a.pak";
    QTest::newRow("dot") << "C:/Games/./a.pak" << "\\\\?\\C:\\Games\\a.pak";
    QTest::newRow("dotdot") << "C:/Games/Old/../a.pak" << "\\\\?\\C:\\Games\\a.pak";
    // Both upward steps stop at the drive, so a.pak lands directly in the root instead of the
    // drive being eaten.
    QTest::newRow("dotdot above the drive") << "C:/../../a.pak" << "\\\\?\\C:\\a.pak";
    QTest::newRow("dots inside a name") << "C:/a..b/.c" << "\\\\?\\C:\\a..b\\.c";
    QTest::newRow("vietnamese") << QStringLiteral("C:/Trò chơi/Dữ liệu.pak") << QStringLiteral("\\\\?\\C:\\Trò chơi\\Dữ liệu.pak");
    QTest::newRow("UNC") << "//server/share/Games/a.pak" << "\\\\?\\UNC\\server\\share\\Games\\a.pak";
    QTest::newRow("UNC, native") << "\\\\server\\share\\a.pak" << "\\\\?\\UNC\\server\\share\\a.pak";
    QTest::newRow("UNC share root") << "//server/share" << "\\\\?\\UNC\\server\\share";
    // The first upward step cancels a; the other two have nothing left to remove, because server
    // and share together act as the root.
    QTest::newRow("UNC dotdot keeps the share") << "//server/share/a/../../../b" << "\\\\?\\UNC\\server\\share\\b";
    // A path that already carries the prefix must not get a second one, though its separators are
    // still made native.
    QTest::newRow("already extended") << "\\\\?\\C:\\Games\\a.pak" << "\\\\?\\C:\\Games\\a.pak";
    QTest::newRow("already extended, Qt separators") << "//?/C:/Games/a.pak" << "\\\\?\\C:\\Games\\a.pak";
    QTest::newRow("already extended UNC") << "\\\\?\\UNC\\server\\share\\a" << "\\\\?\\UNC\\server\\share\\a";
    QTest::newRow("device") << "\\\\.\\PhysicalDrive0" << "\\\\.\\PhysicalDrive0";
    // Forms that are not absolute cannot be made extended: left as they are, natively spelled.
    QTest::newRow("empty") << "" << "";
    QTest::newRow("relative") << "Data/a.pak" << "Data\\a.pak";
    QTest::newRow("rooted without drive") << "/Games/a.pak" << "\\Games\\a.pak";
    // Without a separator after the colon the path depends on the drive's current folder, so
    // adding the prefix would change which file it names.
    QTest::newRow("drive-relative") << "C:Games" << "C:Games";
    QTest::newRow("server without share") << "//server" << "\\\\server";
    QTest::newRow("triple slash") << "///server/share" << "\\\\\\server\\share";
}

void tst_LongPath::form()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(Platform::extendedLengthPath(path), expected);
}

// On Windows a path of 260 characters or more reaches the file system only in the extended
// form; wine does not enforce the limit, so there this guards the road against regressions.
void tst_LongPath::filesOnALongPath()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString folder = dir.path();
    // Each pass adds 36 characters: 16 for the separator, the words and the two-digit number, then
    // 20 of padding. A 30-character temporary path takes eight passes and ends at 318. Every
    // single name stays short, so only the total length is put to the test.
    for (int i = 0; folder.size() < 300; ++i)
        folder += QStringLiteral("/th\u01b0 m\u1ee5c d\u00e0i %1 ").arg(i, 2, 10, QLatin1Char('0')) + QString(20, QLatin1Char('x'));
    QVERIFY(QDir().mkpath(folder));
    const QString target = folder + QStringLiteral("/Dữ liệu.pak");
    const QString part = target + QStringLiteral(".pellwick-part");
    QVERIFY2(target.size() > 300, qPrintable(QString::number(target.size())));

    QCOMPARE(Platform::statFile(target).kind, Platform::FileStat::Kind::Missing);
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    QCOMPARE(old.write("old"), qint64(3));
    // Closing flushes the buffered bytes; a stat before that could still report a size of 0
    // instead of 3.
    old.close();
    const Platform::FileStat before = Platform::statFile(target);
    QCOMPARE(before.kind, Platform::FileStat::Kind::Regular);
    QCOMPARE(before.size, qint64(3));

    QFile fetched(part);
    QVERIFY(fetched.open(QIODevice::WriteOnly));
    QCOMPARE(fetched.write("fetched"), qint64(7));
    fetched.close();
    // The target already exists with 3 bytes, so this must overwrite it, and the part file must be
    // gone afterwards. Both files are closed first because Windows can refuse to rename over or
    // away from an open one.
    QVERIFY(Platform::replaceFile(part, target));
    QVERIFY(!QFile::exists(part));
    QFile replaced(target);
    QVERIFY(replaced.open(QIODevice::ReadOnly));
    QCOMPARE(replaced.readAll(), QByteArray("fetched"));
    replaced.close();
    const Platform::FileStat after = Platform::statFile(target);
    QCOMPARE(after.kind, Platform::FileStat::Kind::Regular);
    QCOMPARE(after.size, qint64(7));
    // A folder exists but is no regular file, so it must come back as neither Missing nor Regular.
    QCOMPARE(Platform::statFile(folder).kind, Platform::FileStat::Kind::Other);
}

QTEST_GUILESS_MAIN(tst_LongPath)
#include "tst_longpath.moc"
