#include "core/platform/digestrecord.h"
#include "core/update/digestcache.h"
#include "support/testutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// The one rule by which a recorded digest stands for a file's bytes, for the digest cache and
// the transfers' record alike.
class tst_DigestRecord : public QObject
{
    Q_OBJECT

private slots:
    void standsFor_data();
    void standsFor();
    void settledBefore_data();
    void settledBefore();
    void cacheLineWithoutChangeTimeIsNotTrusted();
};

static Platform::FileStat regular()
{
    Platform::FileStat s;
    s.kind = Platform::FileStat::Kind::Regular;
    s.size = 3;
    s.modified = 1700000000000000000;
    s.changed = 1700000000500000000;
    s.volume = 2049;
    s.fileId = 131;
    return s;
}

using Change = std::function<void(Platform::FileStat &)>;
Q_DECLARE_METATYPE(Change)

void tst_DigestRecord::standsFor_data()
{
    QTest::addColumn<Change>("recorded"); // applied to the recorded stat
    QTest::addColumn<Change>("now");      // applied to the stat the file has now
    QTest::addColumn<QString>("md5");
    QTest::addColumn<bool>("expected");

    const QString md5 = QStringLiteral("900150983cd24fb0d6963f7d28e17f72");
    const Change none = [](Platform::FileStat &) {};
    QTest::newRow("unchanged") << none << none << md5 << true;
    QTest::newRow("size") << none << Change([](Platform::FileStat &s) { ++s.size; }) << md5 << false;
    QTest::newRow("modification time") << none << Change([](Platform::FileStat &s) { ++s.modified; }) << md5 << false;
    QTest::newRow("change time") << none << Change([](Platform::FileStat &s) { ++s.changed; }) << md5 << false;
    QTest::newRow("another file") << none << Change([](Platform::FileStat &s) { ++s.fileId; }) << md5 << false;
    QTest::newRow("another volume") << none << Change([](Platform::FileStat &s) { ++s.volume; }) << md5 << false;
    QTest::newRow("gone") << none << Change([](Platform::FileStat &s) { s = Platform::FileStat(); }) << md5 << false;
    const Change noChangeTime = [](Platform::FileStat &s) { s.changed = 0; };
    QTest::newRow("no change time") << noChangeTime << noChangeTime << md5 << false;
    const Change other = [](Platform::FileStat &s) { s.kind = Platform::FileStat::Kind::Other; };
    QTest::newRow("not a regular file") << other << other << md5 << false;
    QTest::newRow("no digest") << none << none << QString() << false;
}

void tst_DigestRecord::standsFor()
{
    QFETCH(Change, recorded);
    QFETCH(Change, now);
    QFETCH(QString, md5);
    QFETCH(bool, expected);
    Platform::DigestRecord record{regular(), md5};
    recorded(record.stat);
    Platform::FileStat current = regular();
    now(current);
    QCOMPARE(record.standsFor(current), expected);
}

void tst_DigestRecord::settledBefore_data()
{
    QTest::addColumn<qint64>("modified");
    QTest::addColumn<qint64>("changed");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<bool>("expected");
    QTest::newRow("both earlier") << qint64(10) << qint64(20) << qint64(21) << true;
    QTest::newRow("changed in the tick of the record") << qint64(10) << qint64(21) << qint64(21) << false;
    QTest::newRow("modified in the tick of the record") << qint64(21) << qint64(10) << qint64(21) << false;
    QTest::newRow("dated in the future") << qint64(30) << qint64(20) << qint64(21) << false;
}

void tst_DigestRecord::settledBefore()
{
    QFETCH(qint64, modified);
    QFETCH(qint64, changed);
    QFETCH(qint64, at);
    QFETCH(bool, expected);
    Platform::DigestRecord record{regular(), QStringLiteral("900150983cd24fb0d6963f7d28e17f72")};
    record.stat.modified = modified;
    record.stat.changed = changed;
    QCOMPARE(record.settledBefore(at), expected);
}

// A cache line that names no change time was never written by a check pass, which keeps no
// digest of a file without one: it is left out like any entry no record may stand for, so a
// file whose modification time was put back on such a file system is read again.
void tst_DigestRecord::cacheLineWithoutChangeTimeIsNotTrusted()
{
    QTemporaryDir tmp;
    const QString root = QDir(tmp.path()).absolutePath();
    Platform::FileStat stat = regular();
    stat.changed = 0;
    DigestCache cache;
    cache.insert(QStringLiteral("a"), stat, QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    stat.changed = regular().changed;
    cache.insert(QStringLiteral("b"), stat, QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    QVERIFY(cache.save(root));
    const DigestCache loaded = DigestCache::load(root, {QStringLiteral("a"), QStringLiteral("b")});
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(loaded.lookup(QStringLiteral("b"), stat), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    stat.changed = 0;
    QCOMPARE(loaded.lookup(QStringLiteral("a"), stat), QString());
}

QTEST_GUILESS_MAIN(tst_DigestRecord)
#include "tst_digestrecord.moc"
