/*
 * Checks the platform's MD5 and SHA-256 objects with QCryptographicHash as the reference. Table
 * rows feed the same bytes to both in pieces of a chosen size, and the results must equal Qt's, as
 * must those of the one-call helpers. Another test reuses an object: result() ends a digest, and
 * digestOf() or restart() begins a new one.
 */
#include "core/platform/digest.h"

#include <QCryptographicHash>
#include <QTest>

// The system's digests against Qt's own, which shares no code with them.
class tst_Digest : public QObject
{
    Q_OBJECT

private slots:
    void matchesQt_data();
    void matchesQt();
    void restartsAfterResult();
};

void tst_Digest::matchesQt_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("piece"); // added in pieces of this size

    QByteArray pattern(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // The low byte of i * 131 repeats every 256 bytes; the shifted term changes every 512, so
    // neighbouring stretches differ.
    for (int i = 0; i < pattern.size(); ++i)
        pattern[i] = char((i * 131) ^ (i >> 9));
    QTest::newRow("nothing") << QByteArray() << 1;
    QTest::newRow("abc") << QByteArray("abc") << 3;
    QTest::newRow("one byte at a time") << QByteArray("The quick brown fox jumps over the lazy dog") << 1;
    QTest::newRow("3 MiB in one piece") << pattern << pattern.size();
    // 65537 is one more than 64 KiB, so piece ends drift against the digests' 64-byte blocks: 47
    // full pieces, then 65506 bytes.
    QTest::newRow("3 MiB in odd pieces") << pattern << 65537;
}

void tst_Digest::matchesQt()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, piece);

    Platform::Md5Hash md5;
    Platform::Sha256Hash sha256;
    for (int at = 0; at < bytes.size(); at += piece) {
        // The last piece may be short, so the pointer overload needs the clamp; mid() clips by
        // itself.
        md5.addData(bytes.constData() + at, qMin(piece, bytes.size() - at));
        sha256.addData(bytes.mid(at, piece));
    }
    const QByteArray qtMd5 = QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
    const QByteArray qtSha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    QCOMPARE(md5.result(), qtMd5);
    QCOMPARE(sha256.result(), qtSha256);
    QCOMPARE(Platform::md5Of(bytes), qtMd5);
    QCOMPARE(Platform::sha256Of(bytes), qtSha256);
}

// The block code digests block after block with one object; an ended digest gives nothing more
// until it is started again.
void tst_Digest::restartsAfterResult()
{
    Platform::Md5Hash md5;
    md5.addData(QByteArray("abc"));
    QCOMPARE(md5.result(), QCryptographicHash::hash("abc", QCryptographicHash::Md5));
    QCOMPARE(md5.result(), QByteArray());

    // Room for SHA-256's 32 bytes; MD5 fills the first 16.
    char out[32];
    for (const QByteArray &block : {QByteArray("first block"), QByteArray(), QByteArray("second")}) {
        QVERIFY(md5.digestOf(block.constData(), block.size(), out));
        QCOMPARE(QByteArray(out, 16), QCryptographicHash::hash(block, QCryptographicHash::Md5));
    }
    Platform::Sha256Hash sha256;
    sha256.addData(QByteArray("left over"));
    // The pending bytes must be dropped, or this would be the digest of "left overabc".
    QVERIFY(sha256.digestOf("abc", 3, out));
    QCOMPARE(QByteArray(out, 32), QCryptographicHash::hash("abc", QCryptographicHash::Sha256));
    sha256.restart();
    sha256.addData(QByteArray("ab"));
    sha256.addData(QByteArray("c"));
    QCOMPARE(sha256.length(), 32);
    QCOMPARE(sha256.result(), QCryptographicHash::hash("abc", QCryptographicHash::Sha256));
}

QTEST_GUILESS_MAIN(tst_Digest)
#include "tst_digest.moc"
