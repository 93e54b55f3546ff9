// The "Res=" line of the client's host.ini: which value a file shows, and how a save rewrites
// it while keeping every other byte and line end, whatever the locale's encoding, never half
// written, and never touching a file too large to be the client's.
#include "core/settings/screensize.h"

#include "support/filesizelimit.h"
#include "support/testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>

using ScreenSize::SaveResult;
Q_DECLARE_METATYPE(ScreenSize::SaveResult)

namespace {
// What a text-mode write ends a line with, used where the file shows no line end of its own.
#ifdef Q_OS_WIN
const QByteArray SystemLineEnd("\r\n");
#else
const QByteArray SystemLineEnd("\n");
#endif

// Gives the 128 bytes from 0x80 to 0xFF in order. The counter is an int because an unsigned char
// could never exceed 0xFF and the loop would not end.
QByteArray allHighBytes()
{
    QByteArray bytes;
    for (int b = 0x80; b <= 0xFF; ++b)
        bytes += char(b);
    return bytes;
}
}

class TestScreenSize : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests, so each must leave host.ini absent for the next; cleanup() sees to that
    // after every row.
    QTemporaryDir gameFolder;
    QString host() const { return gameFolder.filePath(QStringLiteral("host.ini")); }

private slots:
    void initTestCase()
    {
        QVERIFY(gameFolder.isValid());
        // The Vietnamese Windows code page: bytes of it that are not UTF-8 must come back as
        // they were.
        QTextCodec *cp1258 = QTextCodec::codecForName("windows-1258");
        // A null codec would merely bring back the default one, and the tests would then run under
        // the wrong encoding.
        QVERIFY(cp1258);
        QTextCodec::setCodecForLocale(cp1258);
    }

    void cleanup() { QFile::remove(host()); }

    void load_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        // Blanks before the key and around the value are ignored, and so is the key's case.
        QTest::newRow("lower-case key with blanks") << QByteArray("[Game]\n   res= 1024  \nName=x\n") << "1024";
        QTest::newRow("upper-case key") << QByteArray("RES=800\n") << "800";
        QTest::newRow("last of two wins") << QByteArray("Res=800\nA=1\nRes=1024\n") << "1024";
        // A later line replaces the value only if its own is recognised; 0800 is passed over and
        // does not blank the earlier 1024.
        QTest::newRow("unrecognised later value keeps earlier") << QByteArray("Res=1024\nRes=0800\n") << "1024";
        QTest::newRow("leading zero") << QByteArray("Res=0800\n") << "";
        QTest::newRow("width by height") << QByteArray("Res=800x600\n") << "";
        // Blanks are allowed before the key but not between it and the equals sign.
        QTest::newRow("blank before equals sign") << QByteArray("Res =800\n") << "";
        QTest::newRow("key inside a line") << QByteArray("MaxRes=800\n") << "";
        QTest::newRow("empty value") << QByteArray("Res=\n") << "";
        QTest::newRow("no screen-size line") << QByteArray("A=1\nB=2\n") << "";
        QTest::newRow("CR LF line ends") << QByteArray("A=1\r\nRes=800\r\n") << "800";
        QTest::newRow("high bytes and a stray CR around") << "N=" + allHighBytes() + "\rM\r\n res=1024\r\n" << "1024";
        QTest::newRow("last line without line end") << QByteArray("A=1\nRes=1024") << "1024";
        QTest::newRow("empty file") << QByteArray() << "";
    }

    void load()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        QVERIFY(TestUtil::writeFile(host(), content));
        QCOMPARE(ScreenSize::load(host()), expected);
        // Loading must leave the file as it was, byte for byte.
        QCOMPARE(TestUtil::readFile(host()), content);
    }

    void loadMissingFile()
    {
        QCOMPARE(ScreenSize::load(host()), QString());
        QVERIFY(!QFile::exists(host()));
    }

    void save_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("expected");
        // The screen-size line is rewritten whole, losing its blanks and its lower-case key, while
        // the blanks around "Name = x" stay.
        QTest::newRow("padded lower-case line normalised, others kept")
            << QByteArray("[Game]\n  res= 1024  \n Name = x \n") << "800"
            << QByteArray("[Game]\nRes=800\n Name = x \n");
        // load() shows the last of several lines, but a save changes them all, so they cannot
        // disagree afterwards.
        QTest::newRow("every screen-size line replaced")
            << QByteArray("Res=800\nA=1\nRES=1024\n") << "1024" << QByteArray("Res=1024\nA=1\nRes=1024\n");
        QTest::newRow("unrecognised value replaced") << QByteArray("Res=640\n") << "800" << QByteArray("Res=800\n");
        QTest::newRow("appended when missing") << QByteArray("A=1\n") << "800" << QByteArray("A=1\nRes=800\n");
        QTest::newRow("empty file") << QByteArray() << "1024" << "Res=1024" + SystemLineEnd;
        // The rewritten line takes the LF seen earlier in the file and not the system's line end;
        // the two differ on Windows.
        QTest::newRow("last line gains a line end") << QByteArray("A=1\nRes=1024") << "800"
                                                    << QByteArray("A=1\nRes=800\n");
        // Two line ends are added: one closes A=1, so that the new key does not run on as
        // "A=1Res=1024", and one ends the new line.
        QTest::newRow("append after a line without end") << QByteArray("A=1") << "1024"
                                                         << "A=1" + SystemLineEnd + "Res=1024" + SystemLineEnd;
        QTest::newRow("CR LF kept") << QByteArray("[Game]\r\n res=1024 \r\nName=x\r\n") << "800"
                                    << QByteArray("[Game]\r\nRes=800\r\nName=x\r\n");
        // The CR LF of the first line serves both to close B=2 and to end the appended line, on
        // every system.
        QTest::newRow("appended with the file's CR LF") << QByteArray("A=1\r\nB=2") << "800"
                                                        << QByteArray("A=1\r\nB=2\r\nRes=800\r\n");
        // A replaced line keeps its own line end, even where its neighbours use the other kind.
        QTest::newRow("mixed line ends each kept") << QByteArray("A=1\r\nRes=1024\nB=2\r\nRes=800\r\n") << "800"
                                                   << QByteArray("A=1\r\nRes=800\nB=2\r\nRes=800\r\n");
        // A CR without LF ends no line: "A=1\rB=2" is one line, and the last CR is an unended line
        // of its own.
        QTest::newRow("stray CR kept") << QByteArray("A=1\rB=2\nRes=1024\n\r") << "800"
                                       << QByteArray("A=1\rB=2\nRes=800\n\r");
        // Only a rewritten or appended line gains a line end; an untouched last line stays without
        // one.
        QTest::newRow("unended last line stays so") << QByteArray("Res=1024\nA=1") << "800"
                                                    << QByteArray("Res=800\nA=1");
        // The literals contain a NUL, at which a QByteArray made without a length would stop.
        // "\0x\nRes=800\n" is 11 bytes, and the four digits of 1024 make it 12.
        QTest::newRow("every byte 0x80-0xFF and NUL kept") << "N=" + allHighBytes() + QByteArray("\0x\nRes=800\n", 11)
                                                           << "1024" << "N=" + allHighBytes() + QByteArray("\0x\nRes=1024\n", 12);
        QTest::newRow("empty lines kept") << QByteArray("\n\nA=1\n") << "800" << QByteArray("\n\nA=1\nRes=800\n");
        QTest::newRow("locale bytes kept") << QByteArray("Name=Vi\xEAt \xD0\xE3\n") << "800"
                                           << QByteArray("Name=Vi\xEAt \xD0\xE3\nRes=800\n");
    }

    void save()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, value);
        QFETCH(QByteArray, expected);
        // The bytes must not depend on the locale: a UTF-8 system would turn every byte that is
        // not UTF-8 into U+FFFD if the file were decoded.
        for (const char *codec : {"windows-1258", "UTF-8"}) {
            QTextCodec::setCodecForLocale(QTextCodec::codecForName(codec));
            // Written again for each codec, or the second pass would start from the file the first
            // had already saved.
            QVERIFY(TestUtil::writeFile(host(), content));
            QCOMPARE(ScreenSize::save(host(), value), SaveResult::Written);
            QCOMPARE(TestUtil::readFile(host()), expected);
            QCOMPARE(ScreenSize::load(host()), value);
        }
        // The locale codec belongs to the whole process, so the later tests get back the one
        // initTestCase() chose.
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("windows-1258"));
    }

    // Not the client's settings file: no size is shown and nothing is rewritten.
    void fileOverOneMebibyteIsLeftAlone_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("shown");
        // The limit is inclusive: 1048576 bytes are still read and rewritten, 1048577 are not.
        QTest::newRow("exactly 1 MiB is read") << qint64(1024 * 1024) << "800";
        QTest::newRow("1 MiB and a byte") << qint64(1024 * 1024 + 1) << "";
#ifndef Q_OS_WIN // sparse there: costs no disk, but reading it whole would exhaust memory
        QTest::newRow("1.2 GB") << qint64(1200) * 1000 * 1000 << "";
#endif
    }

    void fileOverOneMebibyteIsLeftAlone()
    {
        QFETCH(qint64, size);
        QFETCH(QString, shown);
        const QByteArray head("[Game]\nRes=800\n");
        QFile file(host());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(head), qint64(head.size()));
        // The added part reads as NUL bytes with no line end, so the file is the two lines of head
        // and one long unended line. "Res=800" can still be found if the file is read at all.
        QVERIFY(file.resize(size));
        file.close();
        QCOMPARE(ScreenSize::load(host()), shown);
        const SaveResult saved = ScreenSize::save(host(), QStringLiteral("1024"));
        // An empty shown value marks the sizes over the limit, and those must also refuse the
        // save.
        QCOMPARE(saved, shown.isEmpty() ? SaveResult::Failed : SaveResult::Written);
        if (shown.isEmpty()) {
            // The size and the first 15 bytes stand for the whole content; comparing everything
            // would mean reading 1.2 GB.
            QCOMPARE(QFileInfo(host()).size(), size);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.read(head.size()), head);
        }
    }

    void saveNeverCreatesTheFile()
    {
        // A missing file has its own result, apart from Failed, and a save does not make one up.
        QCOMPARE(ScreenSize::save(host(), QStringLiteral("800")), SaveResult::FileMissing);
        QVERIFY(!QFile::exists(host()));
    }

    void unreadableFileFails()
    {
        // A folder in the file's place exists but opens as no file.
        QVERIFY(QDir(gameFolder.path()).mkdir(QStringLiteral("host.ini")));
        QCOMPARE(ScreenSize::save(host(), QStringLiteral("800")), SaveResult::Failed);
        // QFile::remove() in cleanup() does not delete a folder, and one left here would block
        // host.ini for the next test.
        QVERIFY(QDir(gameFolder.path()).rmdir(QStringLiteral("host.ini")));
    }

    void writeCutShortKeepsOldFile()
    {
        // With the twenty lines below the file comes to nearly 700 bytes, far over the limit of
        // 100, so rewriting it must break off part-way. It is written before the limit applies, as
        // this write would otherwise fail too.
        QByteArray old("[Game]\nRes=1024\n");
        for (int i = 0; i < 20; ++i)
            old += "Key" + QByteArray::number(i) + "=some value the client keeps\n";
        QVERIFY(TestUtil::writeFile(host(), old));
        {
            // The braces end the limit before the checks below and before later tests write their
            // own files.
            TestUtil::ScopedFileSizeLimit limit(100);
#ifdef Q_OS_WIN
            QSKIP("Windows has no file size limit to make a write fail half-way");
#endif
            // Without a working limit the save would succeed and the test would prove nothing
            // about a broken write.
            QVERIFY(limit.isActive());
            QCOMPARE(ScreenSize::save(host(), QStringLiteral("800")), SaveResult::Failed);
        }
        QCOMPARE(TestUtil::readFile(host()), old);
        // The unfinished new content must not stay behind under another name either.
        QCOMPARE(QDir(gameFolder.path()).entryList(QDir::Files), QStringList{QStringLiteral("host.ini")});
    }
};

QTEST_GUILESS_MAIN(TestScreenSize)
#include "tst_screensize.moc"
