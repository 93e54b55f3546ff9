#include "core/blocks/blockassembler.h"
#include "core/blocks/blockmap.h"
#include "core/blocks/blockplan.h"
#include "core/blocks/blockscan.h"
#include "support/testutil.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The scan of an old copy, the plan made from it and the assembly of the new file, on files
// of 4 KiB blocks in spans of 16 KiB.
class tst_BlockScan : public QObject
{
    Q_OBJECT

private slots:
    void planAndAssembly_data();
    void planAndAssembly();
    void wholeFileWhenMostIsMissing_data();
    void wholeFileWhenMostIsMissing();
    void wrongFetchedRangeIsRefused();
    void resumeKeepsVerifiedSpans();
    void lyingMapNeverGivesAWrongFile();
    void oldCopyChangedAfterTheScan();
    void scanWritesFoundBlocksAndSettleVerifies();
    void scanReportsProgressAndCancels();
    void missingCopyFailsTheScan();
    void scanStaysLinear_data();
    void scanStaysLinear();
    void cancelSeenWhileAGroupIsRecorded();
    void cancelSeenUnderCollidingSums();

private:
    BlockMap mapOf(const QByteArray &content);
    QString write(const QString &name, const QByteArray &content);
    // Shared by all tests in the run and deleted with the test object. Files from earlier tests
    // and rows are still there, which is why contents are written anew and part files removed.
    QTemporaryDir tmp;
};

// Returns a changed copy; the caller's array stays as it was because the parameter is taken by
// value. XOR with a nonzero value is sure to change the byte, but naming an offset twice would
// restore it. Offsets must lie inside the array.
static QByteArray flipped(QByteArray bytes, std::initializer_list<int> offsets)
{
    for (int at : offsets)
        bytes[at] = char(bytes.at(at) ^ 0x5a);
    return bytes;
}

// Turns ranges into one string in the order given, so that a failed QCOMPARE shows both lists in
// readable form. Two ranges give for example "0:4096 8192:4096".
static QString text(const std::vector<ByteRange> &ranges)
{
    QStringList parts;
    for (const ByteRange &r : ranges)
        parts << QStringLiteral("%1:%2").arg(r.offset).arg(r.length);
    return parts.join(QLatin1Char(' '));
}

// The same for local copies, with the place in the new file first: "4096<-3072:259072" puts 259072
// bytes from offset 3072 of the old copy at 4096.
static QString text(const std::vector<LocalCopy> &copies)
{
    QStringList parts;
    for (const LocalCopy &c : copies)
        parts << QStringLiteral("%1<-%2:%3").arg(c.target).arg(c.source).arg(c.length);
    return parts.join(QLatin1Char(' '));
}

// Returns the full path, or a null string when the file could not be written.
QString tst_BlockScan::write(const QString &name, const QByteArray &content)
{
    const QString path = tmp.filePath(name);
    if (!TestUtil::writeFile(path, content))
        return QString();
    return path;
}

// Makes the map by way of a file, new.bin, as makeBlockMap takes a path. A span holds four blocks,
// so block 5 lies in span 1, a relation that many expected values below rest on. A failure is
// logged and the map is still returned.
BlockMap tst_BlockScan::mapOf(const QByteArray &content)
{
    BlockMap map;
    QString error;
    if (!makeBlockMap(write(QStringLiteral("new.bin"), content), &map, &error, {4096, 8, 16384}))
        qWarning("%s", qPrintable(error));
    return map;
}

// Expected ranges follow from block arithmetic: a changed byte at offset n costs the whole block
// starting at n / 4096 * 4096, neighbouring blocks merge into one range, and the last block may be
// short.
void tst_BlockScan::planAndAssembly_data()
{
    QTest::addColumn<QByteArray>("newFile");
    QTest::addColumn<QByteArray>("oldFile");
    QTest::addColumn<QString>("fetches"); // offset:length in file order
    QTest::addColumn<QString>("copies");  // target<-source:length; "*" when only their bytes are checked

    const QByteArray base = TestUtil::randomBytes(64 * 4096, 1);
    const QByteArray inserted = TestUtil::randomBytes(1024, 2);
    const QByteArray withInsertion = base.left(1000) + inserted + base.mid(1000);

    // All 64 blocks sit in a row in both files, so they make a single copy of 262144 bytes.
    QTest::newRow("unchanged") << base << base << "" << "0<-0:262144";
    // The new file has 1 KiB more at 1000: only its first block is new.
    QTest::newRow("1 KiB inserted at 1000") << withInsertion << base << "0:4096" << "4096<-3072:259072";
    // The reverse shift: from block 1 on, the bytes lie 1024 further into the old copy, so target
    // 4096 comes from 5120. Block 0 spans the cut and is found nowhere.
    QTest::newRow("1 KiB removed at 1000") << base << withInsertion << "0:4096" << "4096<-5120:258048";
    // Two edits either side of a block boundary make one range.
    QTest::newRow("scattered edits")
        << flipped(base, {5000, 40000, 81918, 81921, 200000, 262143}) << base
        << "4096:4096 36864:4096 77824:8192 196608:4096 258048:4096" << "*";
    // Blocks 0 and 63 are lost, and the 62 between them stay one copy of 253952 bytes.
    QTest::newRow("edits in the first and last byte") << flipped(base, {0, 262143}) << base
        << "0:4096 258048:4096" << "4096<-4096:253952";
    // Four regions of 16 blocks change places. Nothing is fetched, but a copy ends wherever the
    // source stops being contiguous, hence four copies.
    QTest::newRow("moved regions") << base.mid(131072, 65536) + base.left(65536) + base.mid(196608) + base.mid(65536, 65536)
        << base << "" << "0<-131072:65536 65536<-0:65536 131072<-196608:65536 196608<-65536:65536";
    // Three bytes are dropped at 100000, inside block 24 (98304 to 102399). Later blocks start 3
    // bytes further on in the copy, at offsets that are no multiple of the block size, and must
    // still be found.
    QTest::newRow("a region moved by an odd offset") << base.left(100000) + base.mid(100003)
        << base << "98304:4096" << "0<-0:98304 102400<-102403:159741";
    // 100000 bytes hold 24 whole blocks, 98304 bytes. The 1696 bytes after them are only part of
    // block 24, so that block is fetched whole.
    QTest::newRow("shorter copy") << base << base.left(100000) << "98304:163840" << "0<-0:98304";
    QTest::newRow("longer copy") << base << base + TestUtil::randomBytes(50000, 3) << "" << "0<-0:262144";
    QTest::newRow("copy with a new head") << base << TestUtil::randomBytes(777, 4) + base << "" << "0<-777:262144";
    QTest::newRow("empty copy") << base << QByteArray() << "0:262144" << "";
    QTest::newRow("unrelated copy") << base << TestUtil::randomBytes(262144, 5) << "0:262144" << "";

    const QByteArray odd = base.left(250000); // 61 blocks and 144 bytes
    // The short last block follows directly on the whole ones in the copy, so it joins their
    // range.
    QTest::newRow("not a multiple of the block size, unchanged") << odd << odd << "" << "0<-0:250000";
    QTest::newRow("not a multiple, edit in the short last block") << flipped(odd, {249900}) << odd
        << "249856:144" << "0<-0:249856";
    // The short block then lies only at the very end of the copy.
    QTest::newRow("not a multiple, edit in the block before the last") << flipped(odd, {245800}) << odd
        << "245760:4096" << "0<-0:245760 249856<-249856:144";
    QTest::newRow("not a multiple, copy grown at the end") << odd << odd + "tail" << "" << "0<-0:250000";
    QTest::newRow("smaller than one block") << base.left(100) << base.left(100) << "" << "0<-0:100";
    // The only block is 100 bytes long and the copy has 99, so there is no place where it could
    // match.
    QTest::newRow("smaller than one block, copy shorter") << base.left(100) << base.left(99) << "0:100" << "";
    QTest::newRow("empty new file") << QByteArray() << base << "" << "";
    // Equal blocks are all found from one place of the copy.
    const QByteArray zeros(4 * 4096, '\0');
    // The zero blocks all use offset 8192, so neighbouring ones do not merge: the source would
    // have to move on with the target. Block 6 is the exception. It follows blocks 4 and 5, copied
    // from 0 and 4096, so its source 8192 continues that run and gives 12288 bytes.
    QTest::newRow("repeated blocks") << zeros + base.left(8192) + zeros << base.left(8192) + zeros << ""
        << "0<-8192:4096 4096<-8192:4096 8192<-8192:4096 12288<-8192:4096 16384<-0:12288 "
           "28672<-8192:4096 32768<-8192:4096 36864<-8192:4096";

    // Across the scanner's read pieces: an edit before the first piece ends, an insertion after.
    const QByteArray big = TestUtil::randomBytes(BlockScanner::ReadPiece + 1024 * 1024, 6);
    const int editAt = int(BlockScanner::ReadPiece) - 10;
    // With ReadPiece a multiple of 4096, this is 3456 bytes into a block. The 1024 inserted bytes
    // then reach 384 bytes into the next one, which is why two blocks, 8192 bytes, are expected
    // here.
    const int insertAt = int(BlockScanner::ReadPiece) + 11648;
    const QByteArray bigNew = flipped(big, {editAt}).left(insertAt) + inserted + big.mid(insertAt);
    QTest::newRow("across read pieces") << bigNew << big << QStringLiteral("%1:4096 %2:8192")
        .arg(editAt / 4096 * 4096).arg(insertAt / 4096 * 4096) << "*";
}

// Checks the plan against the row and then against the bytes themselves, and builds the file twice
// from the same plan to show that the order of local and fetched parts does not matter.
void tst_BlockScan::planAndAssembly()
{
    QFETCH(QByteArray, newFile);
    QFETCH(QByteArray, oldFile);
    QFETCH(QString, fetches);
    QFETCH(QString, copies);
    const BlockMap map = mapOf(newFile);
    QCOMPARE(map.fileLength, qint64(newFile.size()));
    const QString oldPath = write(QStringLiteral("old.bin"), oldFile);

    BlockScanResult scan;
    QCOMPARE(BlockScanner(map).scan(oldPath, &scan), BlockScanner::Outcome::Done);
    const BlockPlan plan = BlockPlan::make(map, scan);
    QCOMPARE(text(plan.fetches), fetches);
    // Rows with "*" skip only this text comparison; the loop over the copies below still checks
    // their bytes.
    if (copies != QLatin1String("*"))
        QCOMPARE(text(plan.copies), copies);
    qint64 fetchBytes = 0;
    for (const ByteRange &r : plan.fetches)
        fetchBytes += r.length;
    QCOMPARE(plan.fetchBytes, fetchBytes);
    // Counts bytes of the new file, not of the copy. In the repeated blocks row it is 40960,
    // though the copy has just 24576 bytes.
    QCOMPARE(scan.foundBytes, newFile.size() - fetchBytes);
    qint64 copied = 0;
    for (const LocalCopy &c : plan.copies) {
        QCOMPARE(oldFile.mid(int(c.source), int(c.length)), newFile.mid(int(c.target), int(c.length)));
        copied += c.length;
    }
    // Together with the byte check above this shows that the plan accounts for the full length of
    // the new file.
    QCOMPARE(copied + fetchBytes, qint64(newFile.size()));

    // Assembly from the old copy and the new file's bytes for the fetched ranges, local blocks
    // first and fetched ranges first (then the whole-file digest follows the copy).
    for (const bool fetchFirst : {false, true}) {
        const QString partPath = tmp.filePath(QStringLiteral("new.bin.part"));
        // A part file left by the previous pass or row would be resumed by open(), and the missing
        // ranges would then not start out as the whole file.
        QFile::remove(partPath);
        BlockAssembler assembler(map, partPath);
        QCOMPARE(assembler.open(), BlockAssembler::Outcome::Done);
        // A fresh part file lacks everything, as one range. An empty new file has neither fetches
        // nor copies in its plan, and then no range is expected, not one of length 0.
        QCOMPARE(text(assembler.missing()), text(plan.fetches.empty() && plan.copies.empty()
                                                     ? std::vector<ByteRange>()
                                                     : std::vector<ByteRange>{{0, newFile.size()}}));
        if (!fetchFirst) {
            QCOMPARE(assembler.copyLocal(oldPath, plan), BlockAssembler::Outcome::Done);
            // What is still missing after the local copy must be just what the plan wanted to
            // fetch.
            QCOMPARE(text(assembler.missing()), fetches);
        }
        for (const ByteRange &r : plan.fetches)
            QCOMPARE(assembler.putFetched(r.offset, newFile.mid(int(r.offset), int(r.length))), BlockAssembler::Put::Accepted);
        if (fetchFirst)
            QCOMPARE(assembler.copyLocal(oldPath, plan), BlockAssembler::Outcome::Done);
        QVERIFY(assembler.missing().empty());
        QVERIFY(assembler.isComplete());
        QCOMPARE(assembler.verifiedBytes(), qint64(newFile.size()));
        QVERIFY(assembler.finish());
        QVERIFY(TestUtil::readFile(partPath) == newFile);
        QVERIFY(TestUtil::readFile(oldPath) == oldFile); // read, never written
    }
}

// The rows pin the decision on both sides of its limit: a missing share of 0.6 is still worth it,
// 0.7 is not.
void tst_BlockScan::wholeFileWhenMostIsMissing_data()
{
    QTest::addColumn<int>("found"); // of 10 blocks, the first ones
    QTest::addColumn<double>("share");
    QTest::addColumn<bool>("worthIt");
    QTest::newRow("all found") << 10 << 0.0 << true;
    QTest::newRow("60 % missing") << 4 << 0.6 << true;
    QTest::newRow("70 % missing") << 3 << 0.7 << false;
    QTest::newRow("none found") << 0 << 1.0 << false;
}

void tst_BlockScan::wholeFileWhenMostIsMissing()
{
    QFETCH(int, found);
    QFETCH(double, share);
    QFETCH(bool, worthIt);
    const BlockMap map = mapOf(TestUtil::randomBytes(10 * 4096, 81));
    BlockScanResult scan;
    // -1 marks a block that was not found. The result is filled in by hand, without a scan, so the
    // share is set exactly: 4 found of 10 leaves 6 / 10 = 0.6.
    scan.localOffset.assign(10, -1);
    for (int b = 0; b < found; ++b)
        scan.localOffset[size_t(b)] = b * 4096;
    const BlockPlan plan = BlockPlan::make(map, scan);
    QCOMPARE(plan.fetchShare(), share);
    QCOMPARE(plan.worthIt(), worthIt);
}

// The flips hit blocks 0, 2 and the short block 20, which starts at 81920 and has 300 bytes. Local
// blocks are copied first, so the refusals are tried on a partly filled file.
void tst_BlockScan::wrongFetchedRangeIsRefused()
{
    const QByteArray base = TestUtil::randomBytes(20 * 4096 + 300, 21);
    const QByteArray newFile = flipped(base, {1, 9000, 20 * 4096 + 5});
    const BlockMap map = mapOf(newFile);
    const QString oldPath = write(QStringLiteral("old.bin"), base);
    BlockScanResult scan;
    QCOMPARE(BlockScanner(map).scan(oldPath, &scan), BlockScanner::Outcome::Done);
    const BlockPlan plan = BlockPlan::make(map, scan);
    QCOMPARE(text(plan.fetches), QStringLiteral("0:4096 8192:4096 81920:300"));
    const QString partPath = tmp.filePath(QStringLiteral("refusing.part"));
    QFile::remove(partPath);
    BlockAssembler assembler(map, partPath);
    QCOMPARE(assembler.open(), BlockAssembler::Outcome::Done);
    QCOMPARE(assembler.copyLocal(oldPath, plan), BlockAssembler::Outcome::Done);

    using Put = BlockAssembler::Put;
    const QByteArray right = newFile.mid(8192, 4096);
    QCOMPARE(assembler.putFetched(8192, flipped(right, {4095})), Put::Refused);   // one byte wrong
    QCOMPARE(assembler.putFetched(8192, base.mid(8192, 4096)), Put::Refused);     // the old bytes
    QCOMPARE(assembler.putFetched(8192, right.left(4000)), Put::Refused);          // short of the block's end
    QCOMPARE(assembler.putFetched(8193, newFile.mid(8193, 4096)), Put::Refused);   // not at a block
    QCOMPARE(assembler.putFetched(81920, newFile.mid(81920) + "x"), Put::Refused); // past the end
    QCOMPARE(assembler.putFetched(-4096, right), Put::Refused);
    QCOMPARE(assembler.putFetched(8192, QByteArray()), Put::Refused);
    // A range of two blocks with the second one wrong counts for neither.
    QCOMPARE(assembler.putFetched(4096, newFile.mid(4096, 4096) + flipped(right, {0})), Put::Refused);
    // No refused call changed the state. Block 1, which came from the copy, is still held although
    // the refused two-block range covered it.
    QCOMPARE(text(assembler.missing()), QStringLiteral("0:4096 8192:4096 81920:300"));
    QVERIFY(!assembler.isComplete());

    // After refusals the same range can be offered again, and the ranges need not come in file
    // order.
    QCOMPARE(assembler.putFetched(8192, right), Put::Accepted);
    QCOMPARE(assembler.putFetched(0, newFile.left(4096)), Put::Accepted);
    QCOMPARE(assembler.putFetched(81920, newFile.mid(81920)), Put::Accepted);
    QVERIFY(assembler.finish());
    QVERIFY(TestUtil::readFile(partPath) == newFile);
}

// What survives between attempts is decided by span: open() has to check the part file's bytes
// against the map again, not trust that they were once accepted.
void tst_BlockScan::resumeKeepsVerifiedSpans()
{
    const QByteArray newFile = TestUtil::randomBytes(16 * 4096 + 1000, 31); // spans of 16 KiB: 4 whole, 1 short
    const BlockMap map = mapOf(newFile);
    const QString partPath = tmp.filePath(QStringLiteral("resumed.part"));
    QFile::remove(partPath);
    {
        // The first attempt fetches spans 0 and 2 and half of span 3, then is cut off.
        BlockAssembler first(map, partPath);
        QCOMPARE(first.open(), BlockAssembler::Outcome::Done);
        QCOMPARE(first.putFetched(0, newFile.left(16384)), BlockAssembler::Put::Accepted);
        QCOMPARE(first.putFetched(32768, newFile.mid(32768, 16384 + 8192)), BlockAssembler::Put::Accepted);
        // Spans 0 and 2 count, 2 * 16384 bytes. The half of span 3 was accepted but cannot be
        // verified until the span is whole.
        QCOMPARE(first.verifiedBytes(), qint64(32768));
    }
    // Bytes that rotted in span 2 since: that span is fetched again.
    {
        // Offset 40000 lies in span 2 (32768 to 49151). The inner scope matters: QFile buffers
        // writes, and its destructor closes the file so that the bytes are there for the second
        // attempt.
        QFile part(partPath);
        QVERIFY(part.open(QIODevice::ReadWrite));
        QVERIFY(part.seek(40000));
        QVERIFY(part.write("rot") == 3);
    }
    BlockAssembler second(map, partPath);
    QCOMPARE(second.open(), BlockAssembler::Outcome::Done);
    QCOMPARE(second.verifiedBytes(), qint64(16384));
    // Only span 0 is kept. Span 2 fails its hash and the half of span 3 is dropped, so one range
    // runs to the end: 66536 - 16384 = 50152.
    QCOMPARE(text(second.missing()), QStringLiteral("16384:50152"));
    const qint64 rest = newFile.size() - 16384;
    QCOMPARE(second.putFetched(16384, newFile.mid(16384)), BlockAssembler::Put::Accepted);
    QCOMPARE(second.verifiedBytes(), 16384 + rest);
    QVERIFY(second.finish());
    QVERIFY(TestUtil::readFile(partPath) == newFile);

    // A finished part file is kept whole by a third attempt.
    BlockAssembler third(map, partPath);
    QCOMPARE(third.open(), BlockAssembler::Outcome::Done);
    QVERIFY(third.isComplete());
    QVERIFY(third.finish());
}

// Alters the map at two levels, first one span's hash and then the digest of the whole file, to
// show that each is checked on its own.
void tst_BlockScan::lyingMapNeverGivesAWrongFile()
{
    const QByteArray newFile = TestUtil::randomBytes(12 * 4096, 41);
    const QString oldPath = write(QStringLiteral("old.bin"), newFile);
    const QString partPath = tmp.filePath(QStringLiteral("lying.part"));

    // A wrong span hash: that span's local blocks do not count, nor do its fetched bytes.
    BlockMap map = mapOf(newFile);
    // An MD5 digest has 16 bytes, so index 16 + 3 is byte 3 of span 1, which covers 16384 to
    // 32767.
    map.spanMd5[16 + 3] = char(map.spanMd5.at(16 + 3) ^ 1);
    BlockScanResult scan;
    // The scan still finds all blocks, as only a span hash is wrong. That lets the same result
    // serve the second half of the test.
    QCOMPARE(BlockScanner(map).scan(oldPath, &scan), BlockScanner::Outcome::Done);
    QFile::remove(partPath);
    {
        BlockAssembler assembler(map, partPath);
        QCOMPARE(assembler.open(), BlockAssembler::Outcome::Done);
        QCOMPARE(assembler.copyLocal(oldPath, BlockPlan::make(map, scan)), BlockAssembler::Outcome::Done);
        QCOMPARE(text(assembler.missing()), QStringLiteral("16384:16384"));
        // These are the right bytes, yet they are refused because the span they complete does not
        // match the map.
        QCOMPARE(assembler.putFetched(16384, newFile.mid(16384, 16384)), BlockAssembler::Put::Refused);
        QCOMPARE(text(assembler.missing()), QStringLiteral("16384:16384"));
        QVERIFY(!assembler.isComplete());
        QVERIFY(!assembler.finish());
    }

    // Right blocks and spans, a wrong whole-file digest: the end says no.
    map = mapOf(newFile);
    map.fileSha256[5] = char(map.fileSha256.at(5) ^ 1);
    QFile::remove(partPath);
    BlockAssembler assembler(map, partPath);
    QCOMPARE(assembler.open(), BlockAssembler::Outcome::Done);
    QCOMPARE(assembler.copyLocal(oldPath, BlockPlan::make(map, scan)), BlockAssembler::Outcome::Done);
    // Being complete means that all spans are verified. Only finish() compares the whole-file
    // digest, so a caller must not take isComplete() as the final word.
    QVERIFY(assembler.isComplete());
    QVERIFY(!assembler.finish());
}

// A plan describes the old copy as it was during the scan, so copyLocal() has to cope with bytes
// that have changed or gone since.
void tst_BlockScan::oldCopyChangedAfterTheScan()
{
    const QByteArray newFile = TestUtil::randomBytes(12 * 4096, 51);
    const BlockMap map = mapOf(newFile);
    const QString oldPath = write(QStringLiteral("old.bin"), newFile);
    BlockScanResult scan;
    QCOMPARE(BlockScanner(map).scan(oldPath, &scan), BlockScanner::Outcome::Done);
    // The game rewrote block 5 (span 1) between the scan and the copy; the copy also shrank.
    QVERIFY(TestUtil::writeFile(oldPath, flipped(newFile, {5 * 4096 + 1}).left(11 * 4096)));
    const QString partPath = tmp.filePath(QStringLiteral("changed.part"));
    QFile::remove(partPath);
    BlockAssembler assembler(map, partPath);
    QCOMPARE(assembler.open(), BlockAssembler::Outcome::Done);
    // Stale or absent source bytes are no error: the call still ends as Done, and what it could
    // not supply shows up in missing().
    QCOMPARE(assembler.copyLocal(oldPath, BlockPlan::make(map, scan)), BlockAssembler::Outcome::Done);
    // Block 5 spoils the hash of span 1, so all four of its blocks are missing again. Block 11 lay
    // past the new end at 45056; blocks 8 to 10 of the same span stay, and fetching block 11
    // completes it.
    QCOMPARE(text(assembler.missing()), QStringLiteral("16384:16384 45056:4096"));
    QCOMPARE(assembler.putFetched(16384, newFile.mid(16384, 16384)), BlockAssembler::Put::Accepted);
    QCOMPARE(assembler.putFetched(45056, newFile.mid(45056)), BlockAssembler::Put::Accepted);
    QVERIFY(assembler.finish());
    QVERIFY(TestUtil::readFile(partPath) == newFile);
}

// Here the scan hands found blocks directly to the assembler, with no plan or second read of the
// copy. Span checks are put off until settle(), which then sorts out good and bad spans at once.
void tst_BlockScan::scanWritesFoundBlocksAndSettleVerifies()
{
    // 12 blocks in spans of 4 (the last block short); the old copy lacks blocks 2 and 9.
    const QByteArray newFile = TestUtil::randomBytes(11 * 4096 + 700, 71);
    const BlockMap map = mapOf(newFile);
    const QString oldPath = write(QStringLiteral("old.bin"), flipped(newFile, {2 * 4096 + 9, 9 * 4096}));
    const QString partPath = tmp.filePath(QStringLiteral("settled.part"));
    QFile::remove(partPath);
    BlockAssembler assembler(map, partPath);
    QCOMPARE(assembler.open(), BlockAssembler::Outcome::Done);
    BlockScanResult scan;
    QList<qint64> found;
    QCOMPARE(BlockScanner(map).scan(oldPath, &scan, {}, [&](qint64 block, const char *data) {
        // Records the block numbers to check that each found block is reported once and in file
        // order.
        found << block;
        // A false match (the strong hash agrees, the bytes do not) in block 5: its span fails.
        if (block == 5)
            return assembler.putLocal(block, QByteArray(4096, 'x').constData());
        // The callback's result goes back to the scanner. The substitute array above is a
        // temporary, but it lives until its putLocal() call has returned.
        return assembler.putLocal(block, data);
    }), BlockScanner::Outcome::Done);
    QCOMPARE(found, (QList<qint64>{0, 1, 3, 4, 5, 6, 7, 8, 10, 11}));
    // Block 5 is not listed despite its wrong bytes, since nothing has compared them with the span
    // hash yet.
    QCOMPARE(text(assembler.missing()), QStringLiteral("8192:4096 36864:4096"));
    QCOMPARE(assembler.verifiedBytes(), qint64(0)); // nothing counts before settle()
    // With false as the last argument the range is accepted without its span being verified; that
    // waits for settle().
    QCOMPARE(assembler.putFetched(8192, newFile.mid(8192, 4096), false), BlockAssembler::Put::Accepted);
    QCOMPARE(assembler.putFetched(36864, newFile.mid(36864, 4096), false), BlockAssembler::Put::Accepted);
    QCOMPARE(assembler.settle(), BlockAssembler::Outcome::Done);
    // Span 1 holds blocks 4 to 7, so the bad block 5 costs all 16384 bytes. The other spans pass,
    // leaving 45756 - 16384 = 29372 verified bytes.
    QCOMPARE(text(assembler.missing()), QStringLiteral("16384:16384"));
    QCOMPARE(assembler.verifiedBytes(), qint64(newFile.size() - 16384));
    // The span fetched again completes the file; the digests taken with the wrong span are not kept.
    QCOMPARE(assembler.putFetched(16384, newFile.mid(16384, 16384), false), BlockAssembler::Put::Accepted);
    QCOMPARE(assembler.settle(), BlockAssembler::Outcome::Done);
    QVERIFY(assembler.isComplete());
    QVERIFY(assembler.finish());
    // A digest that had taken in the 'x' bytes of block 5 could not match, so this shows that it
    // was taken again over the corrected span.
    QCOMPARE(assembler.fileMd5(), QCryptographicHash::hash(newFile, QCryptographicHash::Md5));
    QVERIFY(TestUtil::readFile(partPath) == newFile);
}

void tst_BlockScan::scanReportsProgressAndCancels()
{
    // More than three read pieces, so that at least three progress reports can be expected.
    const QByteArray content = TestUtil::randomBytes(3 * BlockScanner::ReadPiece + 12345, 61);
    const BlockMap map = mapOf(content);
    const QString oldPath = write(QStringLiteral("old.bin"), content);
    QList<qint64> seen;
    BlockScanResult scan;
    // Returning false cancels the scan, so a wrong total shows as an outcome other than Done.
    // QCOMPARE cannot be used in this lambda, as it returns without a value on failure.
    QCOMPARE(BlockScanner(map).scan(oldPath, &scan, [&seen, &content](qint64 done, qint64 total) {
        seen << done;
        return total == content.size();
    }), BlockScanner::Outcome::Done);
    QVERIFY2(seen.size() >= 3, qPrintable(QString::number(seen.size())));
    QCOMPARE(seen.last(), qint64(content.size()));
    for (int i = 1; i < seen.size(); ++i)
        QVERIFY(seen.at(i) >= seen.at(i - 1));
    QCOMPARE(scan.foundBytes, qint64(content.size()));

    int calls = 0;
    // The first call returns true and the second false. The count staying at 2 shows that no
    // report follows a cancellation.
    QCOMPARE(BlockScanner(map).scan(oldPath, &scan, [&calls](qint64, qint64) { return ++calls < 2; }),
             BlockScanner::Outcome::Cancelled);
    QCOMPARE(calls, 2);
}

void tst_BlockScan::missingCopyFailsTheScan()
{
    const BlockMap map = mapOf(TestUtil::randomBytes(5000, 71));
    BlockScanResult scan;
    QCOMPARE(BlockScanner(map).scan(tmp.filePath(QStringLiteral("absent.bin")), &scan), BlockScanner::Outcome::ReadFailed);
    // 5000 bytes make two blocks, 4096 and 904. Even on failure the result has an entry for each,
    // marked as not found, so it does not keep offsets that nobody checked.
    QCOMPARE(scan.localOffset, std::vector<qint64>(2, -1));
}

// A map of the same length whose every full block claims the weak sum of a zero block but a
// strong hash no block has: each offset of a copy of zeros is a candidate that never confirms.
static BlockMap collidingWithZeros(BlockMap map, qint64 hostileEvery)
{
    const quint32 zeroWeak = map.weak.front();
    for (qint64 b = 0; b < map.fileLength / map.blockSize; b += hostileEvery) {
        map.weak[size_t(b)] = zeroWeak;
        for (int i = 0; i < map.strongBytes; ++i)
            map.strong[int(b * map.strongBytes + i)] = char(quint8(b >> (8 * (i % 4))) ^ quint8(0xa5 + i));
    }
    return map;
}

void tst_BlockScan::scanStaysLinear_data()
{
    QTest::addColumn<QByteArray>("newFile");
    QTest::addColumn<QByteArray>("oldFile");
    QTest::addColumn<qint64>("hostileEvery"); // 0: the map is the new file's own
    QTest::addColumn<QString>("fetches");

    const int mib = 1024 * 1024;
    const QByteArray zeros(16 * mib, '\0');
    QByteArray oneChanged = zeros;
    oneChanged.replace(5 * mib, 4096, TestUtil::randomBytes(4096, 91));
    QTest::newRow("zero blocks, one changed") << oneChanged << zeros << qint64(0)
        << QStringLiteral("%1:4096").arg(5 * mib);
    QTest::newRow("zero blocks, copy of other zeros") << zeros << QByteArray(8 * mib + 77, '\0') << qint64(0) << "";
    // 16 distinct blocks over and over, the copy shifted by an odd offset.
    const QByteArray pattern = TestUtil::randomBytes(16 * 4096, 92);
    QByteArray repeated;
    while (repeated.size() < 16 * mib)
        repeated += pattern;
    QTest::newRow("a repeated pattern") << repeated << "xyz" + repeated.left(12 * mib) << qint64(0) << "";
    // Every block a candidate at every offset of the copy, none of them right.
    QTest::newRow("colliding weak sums, no match") << QByteArray(4 * mib, '\0') << QByteArray(4 * mib, '\0')
        << qint64(1) << QStringLiteral("0:%1").arg(4 * mib);
    // Half the blocks collide, the other half are the zero blocks they collide with.
    QTest::newRow("colliding weak sums beside zero blocks") << QByteArray(4 * mib, '\0') << QByteArray(4 * mib, '\0')
        << qint64(2) << "*";
}

void tst_BlockScan::scanStaysLinear()
{
    QFETCH(QByteArray, newFile);
    QFETCH(QByteArray, oldFile);
    QFETCH(qint64, hostileEvery);
    QFETCH(QString, fetches);
    BlockMap map = mapOf(newFile);
    if (hostileEvery > 0)
        map = collidingWithZeros(map, hostileEvery);
    const QString oldPath = write(QStringLiteral("old.bin"), oldFile);
    BlockScanResult scan;
    qint64 foundCalls = 0;
    QCOMPARE(BlockScanner(map).scan(oldPath, &scan, {}, [&](qint64, const char *) { return ++foundCalls > 0; }),
             BlockScanner::Outcome::Done);
    // A strong hash per block of the copy where blocks match, and about one per block length
    // where candidates fail; never one per offset.
    const qint64 copyBlocks = oldFile.size() / map.blockSize + 1;
    QVERIFY2(scan.strongHashes <= 2 * copyBlocks + BlockScanner::MissedHashCredit,
             qPrintable(QStringLiteral("%1 strong hashes over %2 blocks").arg(scan.strongHashes).arg(copyBlocks)));
    QCOMPARE(foundCalls, scan.foundBlocks);
    const BlockPlan plan = BlockPlan::make(map, scan);
    if (fetches != QLatin1String("*"))
        QCOMPARE(text(plan.fetches), fetches);
    if (hostileEvery == 0) {
        for (const LocalCopy &c : plan.copies)
            QCOMPARE(oldFile.mid(int(c.source), int(c.length)), newFile.mid(int(c.target), int(c.length)));
    } else if (hostileEvery == 2) {
        QCOMPARE(scan.foundBlocks, map.blockCount() / 2);
    }
}

void tst_BlockScan::cancelSeenWhileAGroupIsRecorded()
{
    // 16 MiB of zero blocks, one group: the cancel is seen after at most a MiB of them.
    const QByteArray zeros(16 * 1024 * 1024, '\0');
    const BlockMap map = mapOf(zeros);
    const QString oldPath = write(QStringLiteral("old.bin"), zeros);
    BlockScanResult scan;
    int reports = 0;
    qint64 foundCalls = 0;
    QCOMPARE(BlockScanner(map).scan(oldPath, &scan, [&reports](qint64, qint64) { return ++reports < 2; },
                                    [&foundCalls](qint64, const char *) { return ++foundCalls > 0; }),
             BlockScanner::Outcome::Cancelled);
    QCOMPARE(reports, 2);
    QVERIFY2(foundCalls <= 1024 * 1024 / 4096, qPrintable(QString::number(foundCalls)));
}

void tst_BlockScan::cancelSeenUnderCollidingSums()
{
    // Colliding candidates at every offset: the work between two reports stays that of a piece.
    const QByteArray zeros(3 * BlockScanner::ReadPiece, '\0');
    const BlockMap map = collidingWithZeros(mapOf(QByteArray(4 * 1024 * 1024, '\0')), 1);
    const QString oldPath = write(QStringLiteral("old.bin"), zeros);
    BlockScanResult scan;
    int reports = 0;
    QCOMPARE(BlockScanner(map).scan(oldPath, &scan, [&reports](qint64, qint64) { return ++reports < 2; }),
             BlockScanner::Outcome::Cancelled);
    QCOMPARE(reports, 2);
    QVERIFY2(scan.strongHashes <= BlockScanner::ReadPiece / 4096 + BlockScanner::MissedHashCredit + 1,
             qPrintable(QString::number(scan.strongHashes)));
}

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include has to follow
// because a Q_OBJECT class is declared in this source file itself.
QTEST_GUILESS_MAIN(tst_BlockScan)
#include "tst_blockscan.moc"
