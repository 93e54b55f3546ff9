/*
 * Checks that block maps survive writing and reading, that damaged or mismatched ones are refused
 * with the right verdict, and that a map is compared correctly with a file on disk. The cases that
 * need a real map write reproducible random bytes to a temporary file, build the map with
 * makeBlockMap() and use its encoding as it is or with single fields altered. The refusal rows go
 * through parseBlockMap(), readBlockMap() and BlockMapStream, which must agree. The endless and
 * huge cases also check that reading stops early enough.
 */
#include "core/blocks/blockmap.h"
#include "core/blocks/blockmapstream.h"
#include "core/blocks/rollingsum.h"
#include "support/testutil.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

// Test columns can carry these types, and QFETCH can read them back, only once they are declared
// to Qt's meta-type system.
Q_DECLARE_METATYPE(BlockMapRead)
Q_DECLARE_METATYPE(BlockMapCheck::Verdict)

class tst_BlockMap : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void rollingSumRolls();
    void sizeStaysWithinTheGoal();
    void refusals_data();
    void refusals();
    void endlessMapReadsNoMoreThanAnnounced();
    void streamedMapOfAHugeFileRefusedAtItsHead();
    void checkAgainstFile_data();
    void checkAgainstFile();

private:
    // Shared by the whole class: each test that writes has a file name of its own, and the rows of
    // roundTrip() and checkAgainstFile() overwrite theirs.
    QTemporaryDir tmp;
};

// An endless map: a valid header, then bytes for ever. Counts what it delivered.
class EndlessDevice : public QIODevice
{
public:
    explicit EndlessDevice(const QByteArray &header) : header(header) {}
    bool isSequential() const override { return true; }
    qint64 delivered = 0;

protected:
    qint64 readData(char *data, qint64 max) override
    {
        // Each request is filled completely, so delivered counts what the reader asked for. No
        // read ever reports an end or an error, so only the reader's own limit can stop it.
        for (qint64 i = 0; i < max; ++i, ++delivered)
            data[i] = delivered < header.size() ? header.at(int(delivered)) : 'x';
        return max;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray header;
};

void tst_BlockMap::roundTrip_data()
{
    QTest::addColumn<qint64>("length");
    QTest::addColumn<quint32>("blockSize");
    QTest::addColumn<int>("strongBytes");
    QTest::addColumn<qint64>("spanBytes");
    QTest::newRow("empty file") << qint64(0) << quint32(4096) << 8 << qint64(1 << 20);
    QTest::newRow("one byte") << qint64(1) << quint32(4096) << 8 << qint64(1 << 20);
    QTest::newRow("one block less a byte") << qint64(4095) << quint32(4096) << 8 << qint64(1 << 20);
    QTest::newRow("one block") << qint64(4096) << quint32(4096) << 8 << qint64(1 << 20);
    QTest::newRow("one block and a byte") << qint64(4097) << quint32(4096) << 8 << qint64(1 << 20);
    // 86023 bytes make 22 blocks: five spans of four blocks, then a sixth span of 4103 bytes that
    // holds one full block and one of 7 bytes.
    QTest::newRow("spans of 4 blocks, short last span") << qint64(5 * 16384 + 4096 + 7) << quint32(4096) << 8 << qint64(16384);
    QTest::newRow("2 KiB blocks, 16-byte hashes") << qint64(300001) << quint32(2048) << 16 << qint64(65536);
    QTest::newRow("8 KiB blocks, 4-byte hashes") << qint64(300001) << quint32(8192) << 4 << qint64(16384);
    QTest::newRow("1 MiB blocks, 64 MiB spans") << qint64(3 << 20) << quint32(1 << 20) << 8 << qint64(64 << 20);
    // 100 bytes are less than one block, so the wished span rounds down to nothing and the minimum
    // takes over.
    QTest::newRow("span raised to the shortest allowed") << qint64(40000) << quint32(2048) << 6 << qint64(100);
}

void tst_BlockMap::roundTrip()
{
    QFETCH(qint64, length);
    QFETCH(quint32, blockSize);
    QFETCH(int, strongBytes);
    QFETCH(qint64, spanBytes);
    const QByteArray content = TestUtil::randomBytes(length, 7);
    const QString path = tmp.filePath(QStringLiteral("round.bin"));
    QVERIFY(TestUtil::writeFile(path, content));
    BlockMap map;
    QString error;
    QVERIFY2(makeBlockMap(path, &map, &error, {blockSize, strongBytes, spanBytes}), qPrintable(error));
    QCOMPARE(map.fileLength, length);
    // Division rounded up: 4097 bytes in blocks of 4096 give 8192 / 4096 = 2, and an empty file
    // gives 0.
    QCOMPARE(map.blockCount(), (length + blockSize - 1) / blockSize);
    // A span is a whole number of blocks, so the wish is rounded down to one and then lifted to
    // the minimum.
    QCOMPARE(map.spanBytes(), qMax<qint64>(BlockMap::MinSpanBytes, spanBytes / blockSize * blockSize));
    QCOMPARE(map.fileSha256, QCryptographicHash::hash(content, QCryptographicHash::Sha256));
    // Each block's sums as the scanner computes them.
    const RollingSum::Window window(blockSize);
    for (qint64 b = 0; b < map.blockCount(); ++b) {
        const QByteArray block = content.mid(int(map.blockStart(b)), int(map.blockLength(b)));
        QCOMPARE(map.weak[size_t(b)], RollingSum::weakOf(window.sumOf(reinterpret_cast<const uchar *>(block.constData()), block.size())));
        // The strong hash is the front part of the block's MD5. The map hands out a bare pointer
        // into its bytes, so the length has to be given here.
        QCOMPARE(QByteArray(map.strongOf(b), strongBytes), QCryptographicHash::hash(block, QCryptographicHash::Md5).left(strongBytes));
    }
    for (qint64 s = 0; s < map.spanCount(); ++s) {
        const QByteArray span = content.mid(int(map.spanStart(s)), int(map.spanLength(s)));
        QCOMPARE(QByteArray(map.spanHashOf(s), 16), QCryptographicHash::hash(span, QCryptographicHash::Md5));
    }

    const QByteArray encoded = map.encode();
    // The predicted size must be exact, not just an upper bound; the looser bound for a file of
    // this length is checked next.
    QCOMPARE(qint64(encoded.size()), BlockMap::encodedSize(length, map.blockSize, map.spanBlocks, map.strongBytes));
    QVERIFY(encoded.size() <= BlockMap::maxEncodedSize(length));
    QVERIFY(encoded.startsWith("PWBLKMAP"));
    BlockMap parsed;
    QCOMPARE(parseBlockMap(encoded, length, QString::fromLatin1(map.fileSha256.toHex()), &parsed), BlockMapRead::Ok);
    // Comparing the encodings covers every field that is written, without naming each one.
    QCOMPARE(parsed.encode(), encoded);
    QBuffer device;
    device.setData(encoded);
    QVERIFY(device.open(QIODevice::ReadOnly));
    BlockMap read;
    QCOMPARE(readBlockMap(&device, length, QString(), &read), BlockMapRead::Ok);
    QCOMPARE(read.encode(), encoded);
    QCOMPARE(read.weak, map.weak);
    // The map that was read back, not the one built from the file, is held against the file, so
    // this closes the circle.
    QCOMPARE(checkBlockMap(read, path).verdict, BlockMapCheck::Matches);
}

void tst_BlockMap::rollingSumRolls()
{
    const QByteArray data = TestUtil::randomBytes(5000, 11);
    const uchar *bytes = reinterpret_cast<const uchar *>(data.constData());
    for (const qint64 length : {qint64(1), qint64(3), qint64(1024), qint64(1027)}) {
        const RollingSum::Window window(length);
        // The plain definition: a Horner sum over the table's values.
        quint64 plain = 0;
        // The sum is unsigned 64-bit, so it wraps modulo 2^64; the window's sum has to wrap the
        // same way to be equal.
        for (qint64 i = 0; i < length; ++i)
            plain = plain * RollingSum::Base + RollingSum::byteTable()[bytes[i]];
        QCOMPARE(window.sum(bytes), plain);
        quint64 sum = window.sum(bytes);
        for (qint64 p = 1; p + length <= data.size(); ++p) {
            // The byte before the new window leaves and its last byte enters: for length 3 and p =
            // 1 the window moves from bytes 0..2 to 1..3, so byte 0 goes out and byte 3 comes in.
            // The sum is carried from step to step, so an error in one roll is not hidden by a
            // fresh start.
            sum = window.roll(sum, bytes[p - 1], bytes[p + length - 1]);
            // Compared by hand so that a failure names the window length and the position.
            if (sum != window.sum(bytes + p))
                QFAIL(qPrintable(QStringLiteral("window of %1 rolled to %2 differs").arg(length).arg(p)));
        }
    }
}

void tst_BlockMap::sizeStaysWithinTheGoal()
{
    // The default map weighs at most 0.3 % of its file.
    const qint64 gib2 = qint64(2) << 30;
    const qint64 size = BlockMap::encodedSize(gib2, BlockMap::DefaultBlockSize,
                                              quint32(BlockMap::DefaultSpanBytes / BlockMap::DefaultBlockSize),
                                              BlockMap::DefaultStrongBytes);
    // Whole numbers instead of a fraction: 0.3 % of 2 GiB allows 6442450 bytes.
    QVERIFY2(size * 1000 <= gib2 * 3, qPrintable(QString::number(size)));
    // The bound for reading a map stays a small multiple of the file's own size.
    QVERIFY(BlockMap::maxEncodedSize(gib2) <= gib2 / 80);
}

void tst_BlockMap::refusals_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("expectedLength");
    QTest::addColumn<QString>("expectedSha256");
    QTest::addColumn<BlockMapRead>("result");

    // 102405 bytes in blocks of 4096 make 26 blocks, the last of 5 bytes, in two spans of 16
    // blocks. An entry takes 12 bytes, 4 for the weak sum and 8 for the strong hash; the rows
    // below build on these numbers.
    const qint64 length = 100 * 1024 + 5;
    const QString path = tmp.filePath(QStringLiteral("refused.bin"));
    QVERIFY(TestUtil::writeFile(path, TestUtil::randomBytes(length, 3)));
    BlockMap map;
    QString error;
    QVERIFY(makeBlockMap(path, &map, &error, {4096, 8, 65536}));
    const QByteArray good = map.encode();
    const QString sha = QString::fromLatin1(map.fileSha256.toHex());
    // Overwrites bytes of a copy in place, so the size stays the same. The offsets used below are
    // 0 magic, 8 version, 12 block size, 16 blocks per span, 20 strong hash bytes, 21 weak sum
    // bytes, 22 reserved and 24 file length; numbers are little-endian.
    auto with = [&good](int at, const QByteArray &field) { return QByteArray(good).replace(at, field.size(), field); };
    auto u32 = [](quint32 v) { QByteArray b(4, '\0'); qToLittleEndian(v, b.data()); return b; };
    auto u64 = [](quint64 v) { QByteArray b(8, '\0'); qToLittleEndian(v, b.data()); return b; };

    QTest::newRow("good") << good << length << sha << BlockMapRead::Ok;
    QTest::newRow("digest in upper case") << good << length << sha.toUpper() << BlockMapRead::Ok;
    QTest::newRow("wrong magic") << with(0, "PWBLKMAQ") << length << sha << BlockMapRead::BadMagic;
    // Only 25 bytes, fewer than a header, and still BadMagic: a wrong beginning counts before the
    // missing rest.
    QTest::newRow("a zsync file") << QByteArray("zsync: 0.6.2\nFilename: x\n") << length << sha << BlockMapRead::BadMagic;
    QTest::newRow("empty") << QByteArray() << length << sha << BlockMapRead::Truncated;
    QTest::newRow("magic only") << good.left(8) << length << sha << BlockMapRead::Truncated;
    QTest::newRow("header cut") << good.left(63) << length << sha << BlockMapRead::Truncated;
    QTest::newRow("header only") << good.left(64) << length << sha << BlockMapRead::Truncated;
    // The 64-byte header, ten whole entries and 5 bytes of the eleventh.
    QTest::newRow("cut among the blocks") << good.left(64 + 12 * 10 + 5) << length << sha << BlockMapRead::Truncated;
    QTest::newRow("one byte short") << good.left(good.size() - 1) << length << sha << BlockMapRead::Truncated;
    QTest::newRow("one byte more") << good + 'x' << length << sha << BlockMapRead::TrailingBytes;
    QTest::newRow("a megabyte more") << good + QByteArray(1 << 20, 'x') << length << sha << BlockMapRead::TrailingBytes;
    QTest::newRow("version 2") << with(8, u32(2)) << length << sha << BlockMapRead::BadVersion;
    QTest::newRow("block size not a power of two") << with(12, u32(3000)) << length << sha << BlockMapRead::BadParameters;
    QTest::newRow("block size 1024") << with(12, u32(1024)) << length << sha << BlockMapRead::BadParameters;
    QTest::newRow("block size 2 MiB") << with(12, u32(2 << 20)) << length << sha << BlockMapRead::BadParameters;
    QTest::newRow("no blocks per span") << with(16, u32(0)) << length << sha << BlockMapRead::BadParameters;
    QTest::newRow("span of 8 KiB") << with(16, u32(2)) << length << sha << BlockMapRead::BadParameters;
    // 2^15 blocks of 4096 bytes are 128 MiB.
    QTest::newRow("span over 64 MiB") << with(16, u32(1 << 15)) << length << sha << BlockMapRead::BadParameters;
    QTest::newRow("strong hash of 3 bytes") << with(20, QByteArray(1, 3)) << length << sha << BlockMapRead::BadParameters;
    QTest::newRow("strong hash of 17 bytes") << with(20, QByteArray(1, 17)) << length << sha << BlockMapRead::BadParameters;
    QTest::newRow("weak sum of 8 bytes") << with(21, QByteArray(1, 8)) << length << sha << BlockMapRead::BadParameters;
    QTest::newRow("reserved bytes set") << with(22, QByteArray(1, 1)) << length << sha << BlockMapRead::BadParameters;
    // Does not fit a signed 64-bit length, so it is refused as a parameter before it is compared
    // with the stated size.
    QTest::newRow("file of 2^63 bytes") << with(24, u64(quint64(1) << 63)) << length << sha << BlockMapRead::BadParameters;
    // 102406 bytes still make 26 blocks, as do the 102404 of the next row, so the map's own size
    // fits and only the comparison with the stated length can tell.
    QTest::newRow("size larger than stated") << with(24, u64(quint64(length) + 1)) << length << sha << BlockMapRead::SizeDisagrees;
    QTest::newRow("size smaller than stated") << with(24, u64(quint64(length) - 1)) << length << sha << BlockMapRead::SizeDisagrees;
    QTest::newRow("a terabyte of blocks for a small file") << with(24, u64(quint64(1) << 40)) << length << sha << BlockMapRead::SizeDisagrees;
    QTest::newRow("stated size differs") << good << length + 4096 << sha << BlockMapRead::SizeDisagrees;
    QTest::newRow("digest differs") << good << length << QString(64, QLatin1Char('0')) << BlockMapRead::DigestDisagrees;
    // Halving the block size makes 51 blocks out of 26, so the header asks for more entries than
    // follow it.
    QTest::newRow("more blocks in the header than bytes") << with(12, u32(2048)) << length << sha << BlockMapRead::Truncated;
    // With doubled blocks 13 entries are enough, and what is left over counts as trailing.
    QTest::newRow("fewer blocks in the header than bytes") << with(12, u32(8192)) << length << sha << BlockMapRead::TrailingBytes;
}

void tst_BlockMap::refusals()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, expectedLength);
    QFETCH(QString, expectedSha256);
    QFETCH(BlockMapRead, result);
    BlockMap map;
    // The whole map is in memory here; below, the same bytes come from a device and then in
    // pieces, and all three ways must give this row's result.
    QCOMPARE(parseBlockMap(bytes, expectedLength, expectedSha256, &map), result);
    if (result != BlockMapRead::Ok)
        QCOMPARE(map.fileLength, qint64(0)); // untouched
    QBuffer device;
    device.setData(bytes);
    QVERIFY(device.open(QIODevice::ReadOnly));
    BlockMap read;
    QCOMPARE(readBlockMap(&device, expectedLength, expectedSha256, &read), result);
    // Never more than the bound that the stated size sets.
    QVERIFY2(device.pos() <= BlockMap::maxEncodedSize(expectedLength) + 1, qPrintable(QString::number(device.pos())));

    // Read as it arrives, in pieces that cut the header and the entries anywhere: the same
    // verdict, and the same map.
    const QString named = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    BlockMapStream stream(expectedLength, expectedSha256, named);
    // 64 is no multiple of 7, so the tenth piece holds the header's last byte and the first six
    // bytes after it. The loop ends as soon as the stream has made up its mind, and mid() shortens
    // the last piece.
    for (int at = 0; at < bytes.size() && stream.state() == BlockMapStream::State::Reading; at += 7)
        stream.feed(bytes.mid(at, 7));
    // Input that simply stops is only known to be too short once the stream is told that nothing
    // more comes.
    const BlockMapStream::State state = stream.finish();
    QCOMPARE(state, result == BlockMapRead::Ok ? BlockMapStream::State::Done : BlockMapStream::State::Refused);
    if (result == BlockMapRead::Ok) {
        const BlockMap streamed = stream.take();
        QCOMPARE(streamed.encode(), map.encode());
        // The same bytes under another name are another release's map.
        BlockMapStream other(expectedLength, expectedSha256, QString(64, QLatin1Char('0')));
        other.feed(bytes);
        QCOMPARE(other.finish(), BlockMapStream::State::Stale);
    } else {
        QCOMPARE(stream.error(), result);
    }
}

// A well-formed head that announces the largest map of a 1 TiB file (11.8 GB) is refused before
// anything after it is held.
void tst_BlockMap::streamedMapOfAHugeFileRefusedAtItsHead()
{
    const qint64 huge = qint64(1) << 40;
    QByteArray head("PWBLKMAP", 8);
    auto u32 = [](quint32 v) { QByteArray b(4, '\0'); qToLittleEndian(v, b.data()); return b; };
    // Blocks of 2048 bytes, 8 per span, 16-byte strong hashes: 2^29 blocks of 20 bytes plus 2^26
    // spans of 16 bytes come to about 11.8 GB.
    head += u32(1) + u32(2048) + u32(8) + char(16) + char(4) + QByteArray(2, '\0');
    QByteArray size(8, '\0');
    qToLittleEndian<quint64>(quint64(huge), size.data());
    head += size + QByteArray(32, 'h');
    QCOMPARE(head.size(), BlockMap::HeaderBytes);
    // Makes sure the case tests what it should: the bound that follows from the file's size would
    // let this map through, so the refusal has to come from the stream's own limit.
    QVERIFY(BlockMap::maxEncodedSize(huge) > BlockMapStream::MaxMapBytes);
    BlockMapStream stream(huge, QString(), QString(64, QLatin1Char('0')));
    QCOMPARE(stream.feed(head), BlockMapStream::State::Refused);
    QCOMPARE(stream.error(), BlockMapRead::TooLarge);
    // A refusal is final: more bytes do not bring the stream back to reading.
    QCOMPARE(stream.feed(QByteArray(1 << 20, '\0')), BlockMapStream::State::Refused);
}

void tst_BlockMap::endlessMapReadsNoMoreThanAnnounced()
{
    const qint64 length = 1 << 20;
    const QString path = tmp.filePath(QStringLiteral("endless.bin"));
    QVERIFY(TestUtil::writeFile(path, TestUtil::randomBytes(length, 5)));
    BlockMap map;
    QString error;
    QVERIFY(makeBlockMap(path, &map, &error));
    const QByteArray good = map.encode();

    EndlessDevice endless(good);
    // Without Unbuffered, QIODevice would read ahead into its own buffer and delivered would count
    // more than the reader asked for.
    QVERIFY(endless.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    BlockMap read;
    QCOMPARE(readBlockMap(&endless, length, QString(), &read), BlockMapRead::TrailingBytes);
    // The whole map and the single byte that proves it goes on.
    QCOMPARE(endless.delivered, qint64(good.size()) + 1);

    // A header that announces a far larger file is refused before anything after it is read.
    QByteArray size(8, '\0');
    qToLittleEndian<quint64>(quint64(1) << 40, size.data());
    // Only the length field at offset 24 is changed, to 1 TiB; the rest of the header stays
    // well-formed, so the disagreement with the stated 1 MiB is what stops the reading.
    const QByteArray lying = good.left(BlockMap::HeaderBytes).replace(24, 8, size);
    EndlessDevice huge(lying);
    QVERIFY(huge.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QCOMPARE(readBlockMap(&huge, length, QString(), &read), BlockMapRead::SizeDisagrees);
    QCOMPARE(huge.delivered, qint64(BlockMap::HeaderBytes));
}

void tst_BlockMap::checkAgainstFile_data()
{
    QTest::addColumn<int>("fileEdit");  // offset of a byte flipped in the file; -1: none
    QTest::addColumn<int>("fileGrowth");
    QTest::addColumn<QString>("mapEdit"); // which field of the map lies
    QTest::addColumn<BlockMapCheck::Verdict>("verdict");
    QTest::addColumn<qint64>("index");
    QTest::newRow("matches") << -1 << 0 << QString() << BlockMapCheck::Matches << qint64(-1);
    // The file has 50000 bytes, so blocks 0 to 12 and four spans. A changed byte also spoils its
    // span's hash and the file's digest, yet the block is what must be reported, as the narrowest
    // place.
    QTest::newRow("file changed in block 5") << 5 * 4096 + 17 << 0 << QString() << BlockMapCheck::BlockDiffers << qint64(5);
    QTest::newRow("file changed in its last byte") << 50000 - 1 << 0 << QString() << BlockMapCheck::BlockDiffers << qint64(12);
    // One byte more still makes 13 blocks, and the last of them differs; the length has to be
    // reported instead, without an index.
    QTest::newRow("file grew") << -1 << 1 << QString() << BlockMapCheck::LengthDiffers << qint64(-1);
    QTest::newRow("wrong weak sum") << -1 << 0 << "weak 3" << BlockMapCheck::BlockDiffers << qint64(3);
    QTest::newRow("wrong strong hash") << -1 << 0 << "strong 7" << BlockMapCheck::BlockDiffers << qint64(7);
    QTest::newRow("wrong span hash") << -1 << 0 << "span 2" << BlockMapCheck::SpanDiffers << qint64(2);
    QTest::newRow("wrong file digest") << -1 << 0 << "sha256" << BlockMapCheck::DigestDiffers << qint64(-1);
}

void tst_BlockMap::checkAgainstFile()
{
    QFETCH(int, fileEdit);
    QFETCH(int, fileGrowth);
    QFETCH(QString, mapEdit);
    QFETCH(BlockMapCheck::Verdict, verdict);
    QFETCH(qint64, index);
    QByteArray content = TestUtil::randomBytes(50000, 9);
    const QString path = tmp.filePath(QStringLiteral("checked.bin"));
    QVERIFY(TestUtil::writeFile(path, content));
    BlockMap map;
    QString error;
    // Built before the edits below, so the map describes the file as it was.
    QVERIFY(makeBlockMap(path, &map, &error, {4096, 8, 16384}));
    // Flipping a bit changes the byte whatever its value was.
    if (fileEdit >= 0)
        content[fileEdit] = char(content.at(fileEdit) ^ 0x40);
    content.append(QByteArray(fileGrowth, 'g'));
    QVERIFY(TestUtil::writeFile(path, content));
    // Without an edit the split still gives one empty part, so at(0) is valid and no branch
    // applies; otherwise the second part is the index.
    const QStringList edit = mapEdit.split(QLatin1Char(' '));
    // Each edit flips one bit. Hashes lie end to end, so strong hash 7 starts at byte 7 * 8 = 56,
    // and for a span the last of its hash's 16 bytes is hit, which a comparison of only the front
    // would miss.
    if (edit.at(0) == QLatin1String("weak"))
        map.weak[size_t(edit.at(1).toInt())] ^= 1;
    else if (edit.at(0) == QLatin1String("strong"))
        map.strong.data()[edit.at(1).toInt() * map.strongBytes] ^= 1;
    else if (edit.at(0) == QLatin1String("span"))
        map.spanMd5.data()[edit.at(1).toInt() * BlockMap::SpanHashBytes + 15] ^= 1;
    else if (edit.at(0) == QLatin1String("sha256"))
        map.fileSha256[0] = char(map.fileSha256.at(0) ^ 1);
    const BlockMapCheck check = checkBlockMap(map, path);
    QCOMPARE(check.verdict, verdict);
    QCOMPARE(check.index, index);
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(tst_BlockMap)
#include "tst_blockmap.moc"
