/*
 * Publishes small folders built on disk and reads the resulting manifests back with the parsing
 * and checking code of the launcher, so writer and reader are tested against each other. Helpers
 * write a folder from a path-to-content map, compute the expected digests and flatten problem
 * lists into comparable text. A publish is judged by two outputs, the problems and the manifest.
 * Tests that expect success check the problems first, so that a failure prints its reasons. Each
 * test makes its own temporary folders and shares only constant sample data, so the tests can run
 * in any order.
 */
#include "core/blocks/blockmap.h"
#include "core/publish/manifestwriter.h"
#include "core/update/checkpass.h"
#include "core/manifest/manifest.h"
#include "support/testutil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using Files = QMap<QString, QByteArray>; // path -> content

// Nested folders, spaces, Vietnamese names, XML specials and an empty file.
static const Files Sample = {
    {"Main.exe", "main"},
    {"Pellwick_new.exe", "launcher"},
    {"empty.dat", ""},
    {"Data/zeph.ini", "[zeph]"},
    {"Data/Sub Folder/a b.txt", "spaces"},
    {"Data/Sub Folder/deeper/x&y 'z'.bin", "specials"},
    {"Dữ liệu/ảnh nền.png", "png"},
};

// The launcher reads files first, then sub-folders, each by code point.
static const QStringList SampleOrder = {
    "Main.exe", "Pellwick_new.exe", "empty.dat", "Data/zeph.ini", "Data/Sub Folder/a b.txt",
    "Data/Sub Folder/deeper/x&y 'z'.bin", "Dữ liệu/ảnh nền.png",
};

// Qt Test runs the private slots itself. A slot ending in _data is no test: it fills the rows for
// the slot of the same name, which then runs once per row.
class tst_ManifestWriter : public QObject
{
    Q_OBJECT

private slots:
    void launcherReadsWhatWasPublished();
    void checkPassFetchesAllOrNothing();
    void refusals_data();
    void refusals();
    void links();
    void nameThatIsNotUnicode();
    void outputFileLeftOut();
    void sameBytesInAnyOrderAndHugeSizes();
    void blockMapsBesideLargeFiles_data();
    void blockMapsBesideLargeFiles();
};

// Stops at the first file that cannot be written and leaves the earlier ones in place. No folder
// is created here, so a path such as Data/zeph.ini relies on writeFile to make its parents. An
// empty map writes nothing and succeeds, which the "empty folder" row uses.
static bool makeFolder(const QString &root, const Files &files)
{
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        if (!TestUtil::writeFile(root + QLatin1Char('/') + it.key(), it.value()))
            return false;
    }
    return true;
}

// toHex gives lower-case digits, and the tests compare digests as plain text, so the manifest must
// use lower case too.
static QString md5(const QByteArray &content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
}

static QString sha256(const QByteArray &content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
}

// Sorts by code unit, capitals before small letters, so expected lists must be written in that
// order: "Data/b.pak.PELLWICK-PART" comes before "a.pak.pellwick-part". Duplicates are kept, so a
// path refused twice fails the comparison.
static QStringList problemPaths(const QList<PublishProblem> &problems)
{
    QStringList paths;
    for (const PublishProblem &p : problems)
        paths << p.path;
    paths.sort();
    return paths;
}

static QString problemText(const QList<PublishProblem> &problems)
{
    QStringList lines;
    for (const PublishProblem &p : problems)
        lines << p.toString();
    return lines.join(QLatin1Char('\n'));
}

void tst_ManifestWriter::launcherReadsWhatWasPublished()
{
    QTemporaryDir dir;
    QVERIFY(makeFolder(dir.path(), Sample));
    const PublishResult result = publishFolder(dir.path());
    QVERIFY2(result.problems.isEmpty(), qPrintable(problemText(result.problems)));
    // Checked on the raw bytes, because an XML parser also accepts a document without this
    // declaration.
    QVERIFY(result.manifest.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));

    QDomDocument tree;
    QVERIFY(tree.setContent(result.manifest));
    QCOMPARE(tree.documentElement().tagName(), QStringLiteral("FolderProperties"));
    QCOMPARE(tree.documentElement().attribute(QStringLiteral("FolderName")), QStringLiteral("."));
    Manifest doc;
    QVERIFY(parseManifest(result.manifest, &doc));

    // Each file becomes one row of path, md5, size and sha256, such as "Main.exe|...|4|...", so
    // one comparison covers the order as well as the values. Neither list is sorted.
    QStringList read, expected;
    for (const ManifestFile &f : CheckFolder(doc, QString(), PathRules::Windows))
        read << f.dir + f.file + QLatin1Char('|') + f.md5 + QLatin1Char('|') + QString::number(f.size) + QLatin1Char('|') + f.sha256;
    // Walks SampleOrder and not Sample itself: a QMap iterates by key, which would put the Data
    // files before Main.exe.
    for (const QString &path : SampleOrder)
        expected << path + QLatin1Char('|') + md5(Sample[path]) + QLatin1Char('|') + QString::number(Sample[path].size())
                        + QLatin1Char('|') + sha256(Sample[path]);
    QCOMPARE(read, expected);
}

// Gives the files a check of gameFolder wants downloaded, as "path|size" rows in the order
// reported. A timeout returns a row that no expected list contains, so the caller's comparison
// fails and does not mistake silence for an empty result.
static QStringList runPass(const QString &gameFolder)
{
    CheckPass pass(gameFolder);
    // The spy is connected before start(), so that the signal cannot be missed.
    QSignalSpy finished(&pass, &CheckPass::finished);
    pass.start();
    if (!finished.wait(60000))
        return {QStringLiteral("<no result>")};
    QStringList rows;
    for (const DownloadEntry &e : finished.at(0).at(0).value<QList<DownloadEntry>>())
        rows << e.dir + e.file + QLatin1Char('|') + QString::number(e.size);
    return rows;
}

void tst_ManifestWriter::checkPassFetchesAllOrNothing()
{
    QTemporaryDir published, empty, copy;
    QVERIFY(makeFolder(published.path(), Sample));
    const PublishResult result = publishFolder(published.path());
    QVERIFY2(result.problems.isEmpty(), qPrintable(problemText(result.problems)));

    // This folder holds the manifest and nothing else, so every published file is missing and must
    // be fetched, empty.dat with its size of 0 included.
    QVERIFY(TestUtil::writeFile(empty.filePath("version.xml"), result.manifest));
    QStringList everything;
    for (const QString &path : SampleOrder)
        everything << path + QLatin1Char('|') + QString::number(Sample[path].size());
    QCOMPARE(runPass(empty.path()), everything);

    // Here every file already has its published content, so the pass must ask for nothing.
    QVERIFY(makeFolder(copy.path(), Sample));
    QVERIFY(TestUtil::writeFile(copy.filePath("version.xml"), result.manifest));
    QCOMPARE(runPass(copy.path()), QStringList());
}

// The refused column is in the order problemPaths sorts to. An empty one means that the folder
// must publish without problems.
void tst_ManifestWriter::refusals_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("refused");

#ifndef Q_OS_WIN // names a Windows folder cannot hold
    QTest::newRow("device name") << Files{{"CON.txt", ""}, {"ok.txt", ""}} << QStringList{"CON.txt"};
    QTest::newRow("device name as folder") << Files{{"Data/nul/x", ""}} << QStringList{"Data/nul"};
    QTest::newRow("trailing dot") << Files{{"a.", ""}} << QStringList{"a."};
#endif
    QTest::newRow("trailing space") << Files{{"Data/b ", ""}} << QStringList{"Data/b "};
#ifndef Q_OS_WIN // a Windows folder may take it for the device
    QTest::newRow("blank before a device name") << Files{{" CON", ""}, {"Data/ nul.txt", ""}} << QStringList{" CON", "Data/ nul.txt"};
#endif
    // The shape is that of a Windows 8.3 short name: a tilde, digits, and at most eight characters
    // before the extension. PELLWI~1 has eight and GAME~12 seven, so both are refused. "a~b" has
    // no digits after the tilde and "Version~2" has nine characters, so both pass.
    QTest::newRow("short-name shape") << Files{{"PELLWI~1.EXE", ""}, {"Data/GAME~12", ""}, {"a~b.txt", ""}, {"Version~2.xml", ""}}
                                      << QStringList{"Data/GAME~12", "PELLWI~1.EXE"};
    QTest::newRow("colon") << Files{{"x:y", ""}} << QStringList{"x:y"};
#ifndef Q_OS_WIN // names a Windows folder cannot hold
    QTest::newRow("backslash") << Files{{"a\\b", ""}} << QStringList{"a\\b"};
    // Only one of the two clashing names is reported, here the one that sorts later.
    QTest::newRow("case clash") << Files{{"Data/File.txt", ""}, {"Data/file.txt", ""}} << QStringList{"Data/file.txt"};
    QTest::newRow("case clash, file and folder") << Files{{"data", ""}, {"Data/x", ""}} << QStringList{"data"};
    // The two names differ only in a letter outside ASCII, so folding the case of A to Z alone
    // would miss this clash.
    QTest::newRow("case clash, Vietnamese") << Files{{"Ảnh.png", ""}, {"ảnh.png", ""}} << QStringList{"ảnh.png"};
#endif
    // The name is reserved whatever its case, but only at the top, as the next row shows.
    QTest::newRow("version.xml at the top") << Files{{"VERSION.xml", ""}} << QStringList{"VERSION.xml"};
    QTest::newRow("version.xml below the top") << Files{{"Data/version.xml", ""}} << QStringList();
    QTest::newRow("signature at the top, release record at any depth")
        << Files{{"version.xml.minisig", ""}, {".pellwick-release", ""}, {"Data/.pellwick-release", ""}, {"Data/version.xml.minisig", ""}}
        << QStringList{".pellwick-release", "Data/.pellwick-release", "version.xml.minisig"};
    // A launcher tried in the staging folder leaves its lock; a broken transfer its part file.
    QTest::newRow("lock, part and unverified files at any depth")
        << Files{{".pellwick-0f0e0d0c-0b0a-4908-8706-050403020100.lock", ""}, {"Data/.pellwick-x.lock", ""},
                 {"a.pak.pellwick-part", "ab"}, {"Data/b.pak.PELLWICK-PART", ""}, {"c.pellwick-unverified", ""}, {"ok.txt", ""},
                 {"pellwick-x.lock", ""}, {"d.pellwick-partial", ""}}
        << QStringList{".pellwick-0f0e0d0c-0b0a-4908-8706-050403020100.lock", "Data/.pellwick-x.lock",
                       "Data/b.pak.PELLWICK-PART", "a.pak.pellwick-part", "c.pellwick-unverified"};
    // The folder itself is the problem, and the file inside it adds no second one.
    QTest::newRow("launcher's records as folders, refused once")
        << Files{{".pellwick-digests/x.bin", ""}, {"Data/.pellwick-release/x", ""}, {"e.pellwick-part/y", ""}}
        << QStringList{".pellwick-digests", "Data/.pellwick-release", "e.pellwick-part"};
    // There is no file to name, so the problem carries an empty path.
    QTest::newRow("empty folder") << Files() << QStringList{""};

    // The spelling decides for the last name: pellwick_new.exe is refused, while Pellwick_new.exe
    // in the next row is accepted.
    QTest::newRow("launcher's own names")
        << Files{{"Pellwick.exe", ""}, {"Pellwick_old.exe", ""}, {"pellwick_new.exe", ""}}
        << QStringList{"Pellwick.exe", "Pellwick_old.exe", "pellwick_new.exe"};
    QTest::newRow("launcher image") << Files{{"Pellwick_new.exe", ""}} << QStringList();
}

void tst_ManifestWriter::refusals()
{
    QFETCH(Files, files);
    QFETCH(QStringList, refused);
    QTemporaryDir dir;
    QVERIFY(makeFolder(dir.path(), files));

    const PublishResult result = publishFolder(dir.path());
    QCOMPARE(problemPaths(result.problems), refused);
    // Each refusal names its file and says why.
    for (const PublishProblem &p : result.problems)
        QVERIFY2(!p.reason.isEmpty(), qPrintable(p.toString()));
    // One refusal withholds the whole manifest, even when other files in the folder are
    // acceptable, such as ok.txt beside CON.txt.
    QCOMPARE(result.manifest.isEmpty(), !refused.isEmpty());
}

// NTFS holds names that are not valid Unicode (a lone surrogate); no launcher could receive one
// as it stands.
void tst_ManifestWriter::nameThatIsNotUnicode()
{
    QTemporaryDir dir;
    // 0xD800 is the first half of a surrogate pair, and no second half follows it.
    const QString name = QString::fromUtf16(u"Pellwick.exe\xD800");
    QVERIFY(TestUtil::writeFile(dir.filePath("ok.txt"), "ok"));
    // A successful write is not enough, since the name may have been altered on its way to the
    // disk. The folder listing must give back exactly the same name, or the test would examine a
    // different one.
    if (!TestUtil::writeFile(dir.filePath(name), "x") || !QDir(dir.path()).entryList(QDir::Files).contains(name))
        QSKIP("this file system holds no such name (Linux and wine keep names in UTF-8)");
    const PublishResult result = publishFolder(dir.path());
    QCOMPARE(problemPaths(result.problems), QStringList{name});
    QVERIFY(result.manifest.isEmpty());
}

void tst_ManifestWriter::links()
{
#ifdef Q_OS_WIN
    QSKIP("QFile::link writes shell links on Windows, which are ordinary files");
#endif
    QTemporaryDir dir, elsewhere;
    QVERIFY(makeFolder(dir.path(), {{"real.txt", "real"}, {"Data/x", ""}}));
    QVERIFY(TestUtil::writeFile(elsewhere.filePath("secret"), "secret"));
    QVERIFY(QFile::link(dir.filePath("real.txt"), dir.filePath("inside")));
    QVERIFY(QFile::link(elsewhere.filePath("secret"), dir.filePath("outside")));
    // "gone" is never created, so this link leads nowhere.
    QVERIFY(QFile::link(dir.filePath("gone"), dir.filePath("nowhere")));
    QVERIFY(QFile::link(dir.filePath("Data"), dir.filePath("folder")));
    // "inside" is not among the problems: a link to a file within the published folder is
    // accepted. "folder" is refused although its target lies within too.
    QCOMPARE(problemPaths(publishFolder(dir.path()).problems), (QStringList{"folder", "nowhere", "outside"}));

    // Removes the links and not their targets, so Data/x is still there to be published.
    for (const char *bad : {"folder", "nowhere", "outside"})
        QVERIFY(QFile::remove(dir.filePath(bad)));
    const PublishResult result = publishFolder(dir.path());
    QVERIFY2(result.problems.isEmpty(), qPrintable(problemText(result.problems)));
    // The three are inside, real.txt and Data/x. The link is published as a file of its own, with
    // the md5 of the content it leads to.
    QCOMPARE(result.files.size(), 3);
    QCOMPARE(result.files.at(0).path, QStringLiteral("inside"));
    QCOMPARE(result.files.at(0).md5, md5("real"));
}

void tst_ManifestWriter::outputFileLeftOut()
{
    QTemporaryDir dir;
    // Both old files would be refused at the top of a folder. They are left out only when
    // version.xml is the output.
    QVERIFY(makeFolder(dir.path(), {{"version.xml", "old manifest"}, {"version.xml.minisig", "old signature"},
                                    {"a.txt", "a"}, {"Data/out.xml", "x"}}));
    // The second spelling leads to the same file, so comparing the paths as text would not
    // recognise it. Either way a.txt and Data/out.xml remain.
    for (const char *output : {"version.xml", "Data/../version.xml"}) {
        const PublishResult result = publishFolder(dir.path(), dir.filePath(output));
        QVERIFY2(result.problems.isEmpty(), qPrintable(problemText(result.problems)));
        QCOMPARE(result.files.size(), 2);
    }
    // With the output elsewhere, the exemption moves with it: Data/out.xml is left out, and the
    // old manifest and signature are refused again.
    const PublishResult deeper = publishFolder(dir.path() + "/Data/..", dir.filePath("Data/out.xml"));
    QCOMPARE(problemPaths(deeper.problems), (QStringList{"version.xml", "version.xml.minisig"}));
}

void tst_ManifestWriter::sameBytesInAnyOrderAndHugeSizes()
{
    const QString digest = md5("x");
    // manifestXml works from this list alone, so no file of 3000000000 bytes is needed. That size
    // is above 2147483647, the largest signed 32-bit value. The entries are deliberately not in
    // manifest order.
    const QList<PublishedFile> files = {
        {"b/z.bin", 3000000000LL, digest, sha256("z")}, {"b.bin", 1, digest, sha256("b")},
        {"a/c/d.bin", 2, digest, sha256("d")}, {"a/e.bin", 3, digest, sha256("e")},
    };
    QList<PublishedFile> reversed;
    for (const PublishedFile &f : files)
        reversed.prepend(f);

    const QByteArray xml = manifestXml(files);
    // Equal bytes from both orders show that the output does not depend on how the caller lists
    // the files.
    QCOMPARE(manifestXml(reversed), xml);
    QVERIFY(xml.contains("Size=\"3000000000\""));
    QCOMPARE(verifyManifest(xml, files), QString()); // the launcher reads the huge size as 0
}

void tst_ManifestWriter::blockMapsBesideLargeFiles_data()
{
    QTest::addColumn<qint64>("threshold");
    QTest::addColumn<QStringList>("mapped"); // files that get a map, in manifest order

    // Sizes: big.pak 40000, Data/edge.pak 20000, small.dat 19999, empty.dat 0.
    QTest::newRow("default 4 MiB: none") << qint64(4 * 1024 * 1024) << QStringList();
    // The threshold is inclusive: 20000 bytes get a map, 19999 do not.
    QTest::newRow("at the threshold, not below") << qint64(20000) << QStringList{"big.pak", "Data/edge.pak"};
    QTest::newRow("one byte: every file but the empty one")
        << qint64(1) << QStringList{"big.pak", "small.dat", "Data/edge.pak"};
    // A negative threshold is a case of its own: a plain "size at least threshold" test would give
    // every file a map, even the empty one.
    QTest::newRow("off") << qint64(-1) << QStringList();
}

void tst_ManifestWriter::blockMapsBesideLargeFiles()
{
    QFETCH(qint64, threshold);
    QFETCH(QStringList, mapped);

    const Files files = {{"big.pak", TestUtil::randomBytes(40000, 1)}, {"Data/edge.pak", TestUtil::randomBytes(20000, 2)},
                         {"small.dat", TestUtil::randomBytes(19999, 3)}, {"empty.dat", QByteArray()}};
    QTemporaryDir dir;
    QVERIFY(makeFolder(dir.path(), files));
    // A map an earlier run left beside a file, and one whose file is gone: neither is a game file.
    QVERIFY(TestUtil::writeFile(dir.filePath("big.pak.pellwick-blockmap"), "stale"));
    QVERIFY(TestUtil::writeFile(dir.filePath("gone.pak.pellwick-blockmap"), "stale"));
    PublishOptions options;
    options.blockMapThreshold = threshold;
    const PublishResult result = publishFolder(dir.path(), QString(), {}, options);
    QVERIFY2(result.problems.isEmpty(), qPrintable(problemText(result.problems)));

    Manifest doc;
    QVERIFY(parseManifest(result.manifest, &doc));
    QStringList listed, withMap;
    for (const ManifestFile &f : CheckFolder(doc, QString(), PathRules::Windows)) {
        listed << f.dir + f.file;
        if (f.blockMap.isEmpty())
            continue;
        withMap << f.dir + f.file;
        // The manifest holds the bare name of the map, relative to the file's own folder, which is
        // why f.dir is put in front to open it.
        QCOMPARE(f.blockMap, f.file + ".pellwick-blockmap");
        QFile mapFile(dir.filePath(f.dir + f.blockMap));
        QVERIFY(mapFile.open(QIODevice::ReadOnly));
        const QByteArray bytes = mapFile.readAll();
        QCOMPARE(f.blockMapSha256, sha256(bytes));
        BlockMap map;
        // The size and digest of the game file are passed in to tie the map to that file. The next
        // check then compares the map with the file's actual content on disk.
        QCOMPARE(parseBlockMap(bytes, f.size, f.sha256, &map), BlockMapRead::Ok);
        QCOMPARE(checkBlockMap(map, dir.filePath(f.dir + f.file)).verdict, BlockMapCheck::Matches);
    }
    // Neither stale map is listed, though both were in the folder when it was published.
    QCOMPARE(listed, (QStringList{"big.pak", "empty.dat", "small.dat", "Data/edge.pak"}));
    QCOMPARE(withMap, mapped);
    // Counted in the raw text, so that an attribute the parser passes over would show as well.
    QCOMPARE(result.manifest.count("blockmap="), mapped.size());
    // A file that gets no map keeps the stale one untouched. When big.pak is mapped, the parsing
    // above has already shown that the stale bytes were replaced.
    if (!mapped.contains("big.pak"))
        QCOMPARE(TestUtil::readFile(dir.filePath("big.pak.pellwick-blockmap")), QByteArray("stale"));

    // Published again over its own maps: the same manifest.
    const PublishResult again = publishFolder(dir.path(), QString(), {}, options);
    QVERIFY2(again.problems.isEmpty(), qPrintable(problemText(again.problems)));
    QCOMPARE(again.manifest, result.manifest);
}

// Creates a QCoreApplication without a GUI, so no display is needed, while the signal wait in
// runPass still has an event loop.
QTEST_GUILESS_MAIN(tst_ManifestWriter)
#include "tst_manifestwriter.moc"
