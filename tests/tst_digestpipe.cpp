/*
 * Feeds DigestPipe the same pieces as two QCryptographicHash objects and compares what finish()
 * returns with Qt's results. The rows vary the number and size of the pieces and which digests are
 * asked for, from no data to about 22 MiB. Another test destroys pipes that were filled but not
 * finished, then checks that a new one still works.
 */
#include "core/net/digestpipe.h"

#include <QCryptographicHash>
#include <QtTest>

class tst_DigestPipe : public QObject
{
    Q_OBJECT

private slots:
    void sameAsWholeDigest_data();
    void sameAsWholeDigest();
    void droppedWhileHashing();
};

// The seed sets where the run through 0 to 252 starts, so consecutive pieces differ: byte 0 is 0
// for seed 0 and 1 for seed 1.
static QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed) % 253);
    return bytes;
}

void tst_DigestPipe::sameAsWholeDigest_data()
{
    QTest::addColumn<int>("pieces");
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<bool>("withMd5");
    QTest::addColumn<bool>("withSha256");
    QTest::newRow("empty") << 0 << 0 << true << true;
    QTest::newRow("one small piece, on the caller's thread") << 1 << 10240 << true << true;
    QTest::newRow("across the inline bound") << 9 << 16384 << true << true;
    // More than MaxQueuedBytes in pieces that differ: a piece out of order changes the digest.
    QTest::newRow("past the queue's bound, both") << 1400 << 16384 << true << true;
    QTest::newRow("md5 only") << 700 << 16384 << true << false;
    QTest::newRow("sha256 only") << 300 << 65536 << false << true;
}

void tst_DigestPipe::sameAsWholeDigest()
{
    QFETCH(int, pieces);
    QFETCH(int, pieceSize);
    QFETCH(bool, withMd5);
    QFETCH(bool, withSha256);
    QCryptographicHash md5(QCryptographicHash::Md5);
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    DigestPipe pipe(withMd5, withSha256);
    for (int i = 0; i < pieces; ++i) {
        QByteArray piece = pattern(pieceSize, i);
        md5.addData(piece);
        sha256.addData(piece);
        pipe.add(piece);
        // The caller reuses its buffer at once: what waits is its own copy.
        piece.fill('x');
    }
    const DigestPipe::Results results = pipe.finish();
    // A digest that was not asked for must come back empty, though the reference computes both.
    QCOMPARE(results.md5, withMd5 ? md5.result() : QByteArray());
    QCOMPARE(results.sha256, withSha256 ? sha256.result() : QByteArray());
}

void tst_DigestPipe::droppedWhileHashing()
{
    for (int round = 0; round < 20; ++round) {
        // Goes out of scope with 16 MiB added and no finish(), so the destructor must cope with
        // whatever is still unhashed; how much that is can differ between rounds.
        DigestPipe pipe(true, true);
        for (int i = 0; i < 64; ++i)
            pipe.add(pattern(262144, i));
    }
    DigestPipe after(true, false);
    after.add(QByteArray("abc"));
    QCOMPARE(after.finish().md5, QCryptographicHash::hash("abc", QCryptographicHash::Md5));
}

QTEST_GUILESS_MAIN(tst_DigestPipe)
#include "tst_digestpipe.moc"
