/*
 * Checks that FileMd5 and digestFile give the right MD5 for readable files and an empty string
 * when a read is impossible, fails or is cancelled. Data functions supply contents or paths row by
 * row, and the files lie in one temporary folder shared by the whole class. The failure rows also
 * check the file kind that digestFile reports beside the digest.
 */
#include "core/update/filedigest.h"
#include "support/testutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

// Lets Kind be used as a QTest column and in QFETCH.
Q_DECLARE_METATYPE(Platform::FileStat::Kind)

class tst_FileDigest : public QObject
{
    Q_OBJECT

private slots:
    void knownDigests_data();
    void knownDigests();
    void emptyWhenNotReadable_data();
    void emptyWhenNotReadable();
    void emptyWhenCancelled();
    void fileOver2GiB();

private:
    QTemporaryDir tmp;
};

// 251 does not divide 1 MiB, so blocks start at different points of the pattern: byte 1048576 is
// 1048576 % 251 = 149, not 0. Swapped or repeated blocks therefore change the digest.
static QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

void tst_FileDigest::knownDigests_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("md5");
    QTest::newRow("empty") << QByteArray() << "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("abc") << QByteArray("abc") << "900150983cd24fb0d6963f7d28e17f72";
    // Three full blocks and a short one.
    QTest::newRow("3 MiB + 7") << pattern(3 * 1024 * 1024 + 7) << "62a22cb245a4cfdb1a8a8ba579b2f38a";
}

void tst_FileDigest::knownDigests()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, md5);
    const QString path = tmp.filePath(QStringLiteral("f.bin"));
    QVERIFY(TestUtil::writeFile(path, content));
    QCOMPARE(FileMd5(path), md5);
}

void tst_FileDigest::emptyWhenNotReadable_data()
{
    using Kind = Platform::FileStat::Kind;
    QTest::addColumn<QString>("path"); // relative to the test folder, or absolute
    QTest::addColumn<Kind>("kind");
    QVERIFY(QDir(tmp.path()).mkpath(QStringLiteral("folder")));
    QTest::newRow("missing") << "missing.bin" << Kind::Missing;
    QTest::newRow("no name") << QString() << Kind::Missing;
    // Tests run as root, where permissions do not stop a read.
    QTest::newRow("folder") << "folder" << Kind::Other;
#ifndef Q_OS_WIN
    // Opening these for reading would wait for a writer, or never end.
    QVERIFY(mkfifo(QFile::encodeName(tmp.filePath(QStringLiteral("fifo"))).constData(), 0600) == 0);
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), tmp.filePath(QStringLiteral("zero"))));
    QVERIFY(QFile::link(tmp.filePath(QStringLiteral("folder")), tmp.filePath(QStringLiteral("folder-link"))));
    QTest::newRow("fifo") << "fifo" << Kind::Other;
    QTest::newRow("link to /dev/zero") << "zero" << Kind::Other;
    QTest::newRow("link to a folder") << "folder-link" << Kind::Other;
    // Opens as a regular file, then every read fails.
    QTest::newRow("read fails part-way") << "/proc/self/mem" << Kind::Regular;
#endif
}

void tst_FileDigest::emptyWhenNotReadable()
{
    QFETCH(QString, path);
    QFETCH(Platform::FileStat::Kind, kind);
    // An empty path stays empty: tmp.filePath would turn it into the folder itself, and the row
    // would see Other instead of Missing.
    const QString file = path.isEmpty() || QDir::isAbsolutePath(path) ? path : tmp.filePath(path);
    const FileDigest digest = digestFile(file);
    QCOMPARE(digest.md5, QString());
    QCOMPARE(digest.stat.kind, kind);
    QCOMPARE(FileMd5(file), QString());
}

void tst_FileDigest::emptyWhenCancelled()
{
    const QString path = tmp.filePath(QStringLiteral("c.bin"));
    QVERIFY(TestUtil::writeFile(path, QByteArray("abc")));
    // Set before the call. The file is readable and has a known digest, so an empty result comes
    // from the flag.
    const std::atomic<bool> cancelled{true};
    QCOMPARE(FileMd5(path, &cancelled), QString());
}

void tst_FileDigest::fileOver2GiB()
{
    // Sparse: 2 GiB of zeros and "end"; the size no longer fits a signed 32-bit count.
    const QString path = tmp.filePath(QStringLiteral("big.bin"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // 1 << 31 is 2147483648, one more than a signed 32-bit integer holds, hence the shift in
    // qint64.
    QVERIFY(f.resize(qint64(1) << 31));
    QVERIFY(f.seek(qint64(1) << 31));
    QCOMPARE(f.write("end"), qint64(3));
    // Flushes the buffered "end" before FileMd5 opens the path for itself.
    f.close();
    QCOMPARE(FileMd5(path), QStringLiteral("6a1ec11900bf4bf6d15aaed82dbd1ec7"));
}

QTEST_GUILESS_MAIN(tst_FileDigest)
#include "tst_filedigest.moc"
