/*
 * Runs CheckPass against throwaway game folders: a test writes files and a manifest into a
 * temporary folder, starts a pass and compares the download queue that its finished signal carries
 * with the one expected. The helpers near the top build the folder and the manifest elements, and
 * reduce a pass to printable rows. The cache tests run one pass to fill ".pellwick-digests",
 * change a file or a cache line, then run another; the counts of files or bytes read show whether
 * a recorded digest was used or the file was read again. Later tests cover special files, folders
 * in the way, restarting, cancelling and destroying a pass, and the removal of retired files.
 */
#include "core/update/checkpass.h"
#include "core/update/digestcache.h"
#include "core/update/retiredfiles.h"
#include "core/net/verifiedfiles.h"
#include "core/net/partfile.h"
#include "support/testutil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <limits>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif
#include <memory>

using Files = QMap<QString, QByteArray>; // path -> content; a path ending in "/" is a folder

// Files are mostly written as "abc" when they should match. "abd", "abe" and "xyz" have the same
// three bytes of length, so a size comparison alone cannot tell them from the right content.
static const char AbcMd5[] = "900150983cd24fb0d6963f7d28e17f72"; // of "abc"

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name without that ending. QFETCH finds a column by its name and type, so a
// column renamed in one slot must be renamed in the other. Q_OBJECT inside a .cpp file is why the
// .moc file is included at the end.
class tst_CheckPass : public QObject
{
    Q_OBJECT

private slots:
    void queue_data();
    void queue();
    void totalKBNeverWraps();
    void leftoverPartFiles();
    void queuedEntryCarriesItsBlockMap();
    void digestCache_data();
    void digestCache();
    void digestCacheHoldsListedFilesOnly();
    void digestCachePathsWithControlCharacters();
    void transfersRecord_data();
    void transfersRecord();
    void secondStartAfterAChangeJustBefore_data();
    void secondStartAfterAChangeJustBefore();
    void specialFilesAreFetched();
    void folderInTheWay_data();
    void folderInTheWay();
    void publishedLauncherMd5();
    void eachFileDigestedOnce();
    void workingFolderByDefault();
    void restartAbandonsRunningPass();
    void cancelEmitsNothing();
    void destroyWhileDigesting();
    void retiredFiles_data();
    void retiredFiles();
};

static void makeFolder(const QString &root, const Files &files)
{
    // QVERIFY returns from the function it stands in, which is why this helper returns void; after
    // a failure here the test is marked failed but the caller goes on. A key such as "D/E/5" comes
    // without entries for its folders, so making them is left to writeFile.
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        if (it.key().endsWith(QLatin1Char('/')))
            QVERIFY(QDir(root).mkpath(it.key()));
        else
            QVERIFY(TestUtil::writeFile(root + QLatin1Char('/') + it.key(), it.value()));
    }
}

// Runs one pass and returns its queue as "dir|file|size" rows, or "<failed>".
static QStringList runPass(CheckPass &pass, qint32 *totalKB = nullptr)
{
    // Both spies are connected before start(), so a result cannot slip by unrecorded however early
    // the pass emits it.
    QSignalSpy finished(&pass, &CheckPass::finished);
    QSignalSpy failed(&pass, &CheckPass::failed);
    pass.start();
    // Waiting for either signal ends a failing pass at once, where waiting for finished alone
    // would sit out the whole 60 seconds.
    if (!QTest::qWaitFor([&] { return !finished.isEmpty() || !failed.isEmpty(); }, 60000))
        return {QStringLiteral("<no result>")};
    // The wait ends at the first signal. One more round of events lets a second one that is
    // already posted arrive, so a pass that reports twice shows up as "<two results>" and not as a
    // success.
    QCoreApplication::processEvents();
    if (failed.size() == 1 && finished.isEmpty())
        return {QStringLiteral("<failed>")};
    if (finished.size() != 1 || !failed.isEmpty())
        return {QStringLiteral("<two results>")};
    QStringList rows;
    // An entry's dir is empty for the top folder and otherwise ends in a slash, so the rows read
    // "|a|2048" and "A/B/|x|0". Rows stay in queue order, so comparing the lists also checks the
    // order.
    for (const DownloadEntry &e : finished.at(0).at(0).value<QList<DownloadEntry>>())
        rows << e.dir + QLatin1Char('|') + e.file + QLatin1Char('|') + QString::number(e.size);
    // Written on success only: after a failed pass the caller's variable keeps what it held
    // before, which is why rows expecting "<failed>" also expect the initial -1.
    if (totalKB)
        *totalKB = finished.at(0).at(1).value<qint32>();
    return rows;
}

static QString entry(const char *file, const QString &md5, const char *size = "0")
{
    // The size is passed as text so that a row can list one that is no number or does not fit in
    // 32 bits. A null md5 becomes an empty attribute, the form for a file without a digest.
    // Nothing is escaped, so names must be free of XML's special characters. The three-argument
    // arg() substitutes in one go and does not look for markers inside the values.
    return QStringLiteral("<FileProperties FileName=\"%1\" md5=\"%2\" Size=\"%3\"/>")
        .arg(QLatin1String(file), md5, QLatin1String(size));
}

void tst_CheckPass::queue_data()
{
    QTest::addColumn<QString>("manifest"); // null: no "version.xml" at all
    QTest::addColumn<Files>("local");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("totalKB");

    const QString abc = QLatin1String(AbcMd5);
    const QString other = QStringLiteral("0123456789abcdef0123456789abcdef");
    // The declared return type makes this a finished QString even where + is set to build a lazy
    // QStringBuilder, which could otherwise refer to temporaries that are already gone.
    auto m = [](const QString &body) -> QString { return QStringLiteral("<Files>") + body + QStringLiteral("</Files>"); };

    const QStringList failed{QStringLiteral("<failed>")};
    QTest::newRow("no manifest") << QString() << Files() << failed << -1;
    QTest::newRow("not well-formed") << "<Files>" + entry("a", abc) << Files() << failed << -1;
    // The literal "" becomes an empty QString that is not null, so an empty version.xml is written
    // here, while QString() in the first row leaves the file out.
    QTest::newRow("empty manifest") << "" << Files() << failed << -1;
    // A document listing no file is no release, whatever it holds.
    QTest::newRow("outermost element only") << "<Files/>" << Files{{"a", "abc"}} << failed << -1;
    QTest::newRow("captive portal page") << "<html><body>Sign in to the hotel network</body></html>" << Files() << failed << -1;
    QTest::newRow("proxy error document") << "<error><code>503</code></error>" << Files() << failed << -1;
    QTest::newRow("empty FolderProperties") << "<FolderProperties FolderName=\".\"></FolderProperties>" << Files{{"a", "abc"}}
                                           << failed << -1;
    // The listed size of 2048 disagrees with the 3 bytes on disk, and the file still counts as
    // right: the digest decides.
    QTest::newRow("right digest") << m(entry("a", abc, "2048")) << Files{{"a", "abc"}} << QStringList() << 0;
    QTest::newRow("wrong digest") << m(entry("a", other, "2048")) << Files{{"a", "abc"}} << QStringList{"|a|2048"} << 2;
    // Without a digest, being there is enough: "a" holds "xyz" and is left alone, while the
    // missing "b" is queued. Its 1023 bytes come to 0 KB because the total is rounded down.
    QTest::newRow("no digest: present skipped, missing queued")
        << m(entry("a", QString(), "4096") + entry("b", QString(), "1023")) << Files{{"a", "xyz"}} << QStringList{"|b|1023"} << 0;
    // The transfer takes a digest in either letter case; a pass that did not would fetch the
    // file again on every pass.
    QTest::newRow("upper-case digest matches") << m(entry("a", abc.toUpper())) << Files{{"a", "abc"}} << QStringList() << 0;
    QTest::newRow("upper-case digest of other content") << m(entry("a", abc.toUpper())) << Files{{"a", "abd"}} << QStringList{"|a|0"} << 0;
    QTest::newRow("a folder is not the file") << m(entry("a", abc, "1024")) << Files{{"a/", ""}} << QStringList{"|a|1024"} << 1;
    // When Pellwick_new.exe is missing, Pellwick.exe is judged in its place. If that one already
    // has the published digest there is nothing to fetch; if not, as in the next row, the entry is
    // queued under its own name, with 3072 bytes giving 3 KB.
    QTest::newRow("launcher absent, running one is published")
        << m(entry("Pellwick_new.exe", abc)) << Files{{"Pellwick.exe", "abc"}} << QStringList() << 0;
    QTest::newRow("launcher absent, running one differs")
        << m(entry("Pellwick_new.exe", abc, "3072")) << Files{{"Pellwick.exe", "xyz"}} << QStringList{"|Pellwick_new.exe|3072"} << 3;
    QTest::newRow("launcher absent, none running")
        << m(entry("Pellwick_new.exe", abc)) << Files() << QStringList{"|Pellwick_new.exe|0"} << 0;
    // Once Pellwick_new.exe exists, its own bytes count: it holds "xyz" and is queued although
    // Pellwick.exe matches the digest.
    QTest::newRow("launcher present, compared with itself")
        << m(entry("Pellwick_new.exe", abc)) << Files{{"Pellwick.exe", "abc"}, {"Pellwick_new.exe", "xyz"}}
        << QStringList{"|Pellwick_new.exe|0"} << 0;
    QTest::newRow("launcher name in a folder is an ordinary file")
        << m("<FolderProperties FolderName=\"Sub\">" + entry("Pellwick_new.exe", abc) + "</FolderProperties>")
        << Files{{"Pellwick.exe", "abc"}} << QStringList{"Sub/|Pellwick_new.exe|0"} << 0;
    // Both images are missing here and still not queued. The ordinary file "a" beside them is,
    // which shows that the pass skipped two entries and did not stop at them.
    QTest::newRow("running launcher images are never replaced")
        << m(entry("Pellwick.exe", abc) + entry("Pellwick_old.exe", other) + entry("a", abc)) << Files() << QStringList{"|a|0"} << 0;
    // Duplicates are not merged: each entry gets its own place in the queue and its own share of
    // the total, here 2048 + 2048 bytes = 4 KB.
    QTest::newRow("missing file listed twice") << m(entry("a", abc, "2048") + entry("a", abc, "2048")) << Files()
                                               << QStringList{"|a|2048", "|a|2048"} << 4;
    QTest::newRow("changed file listed twice") << m(entry("a", other) + entry("a", other)) << Files{{"a", "abc"}}
                                               << QStringList{"|a|0", "|a|0"} << 0;
    // "abc" is no number and counts as 0. 4294967296 is 2 to the power of 32, one more than an
    // unsigned 32-bit size can hold. The total is 0 + 0 + 2 + 4194304 = 4194306 KB.
    QTest::newRow("sizes") << m(entry("a", abc, "abc") + entry("b", abc, "1023") + entry("c", abc, "2048") + entry("d", abc, "4294967296"))
                           << Files() << QStringList{"|a|0", "|b|1023", "|c|2048", "|d|4294967296"} << 4194306;
    // A FileProperties element with anything inside it, even a comment, is not taken as an entry.
    // This manifest therefore lists no file and fails like an empty one.
    QTest::newRow("file with a comment lists nothing")
        << m("<FileProperties FileName=\"a\" md5=\"\"><!-- soon --></FileProperties>") << Files() << failed << -1;
    // The counterpart to the row above: entries the pass will not act on still count as listed, so
    // the result is an empty queue and not a failure.
    QTest::newRow("only entries the walk skips: a release that needs nothing")
        << m(entry("../outside", abc) + entry(".pellwick-digests", abc)) << Files() << QStringList() << 0;
    // These names are passed over whether they name a folder or a file and whether or not the file
    // exists: "d/.pellwick-k.lock" is there with a digest other than the listed one and is still
    // not queued. "a.bin" is an ordinary entry that happens to be right.
    QTest::newRow("launcher's own names at any depth are left alone")
        << m("<FolderProperties FolderName=\".pellwick-digests\">" + entry("x.bin", other) + "</FolderProperties>"
             + "<FolderProperties FolderName=\"d\">" + entry(".pellwick-release", other) + entry(".pellwick-k.lock", other)
             + "</FolderProperties>" + entry("a.bin.pellwick-part", other) + entry("b.pellwick-unverified", other)
             + entry("a.bin", abc))
        << Files{{"a.bin", "abc"}, {"d/.pellwick-k.lock", "abc"}} << QStringList() << 0;
    // A folder named "." adds nothing to the path, so A, "." and B give "A/B/".
    QTest::newRow("nested and dot folders")
        << m("<FolderProperties FolderName=\"A\"><FolderProperties FolderName=\".\"><FolderProperties FolderName=\"B\">"
             + entry("x", abc) + "</FolderProperties></FolderProperties></FolderProperties>")
        << Files() << QStringList{"A/B/|x|0"} << 0;
    // Mixes entries that can be settled without reading (3 and 8 are missing) with entries whose
    // content must be digested (1, 4, 5 and 6 are wrong; 2, 7 and 9 are right). The expected queue
    // interleaves the two kinds, so a pass that queued missing files first and changed ones
    // afterwards would fail here.
    QTest::newRow("manifest order across folders")
        << m(entry("1", other) + entry("2", abc) + "<FolderProperties FolderName=\"D\">" + entry("3", QString()) + entry("4", other)
             + "<FolderProperties FolderName=\"E\">" + entry("5", abc) + entry("6", other) + "</FolderProperties>" + entry("7", abc)
             + "</FolderProperties>" + entry("8", other) + entry("9", abc))
        << Files{{"1", "abc"}, {"2", "abc"}, {"D/4", "abc"}, {"D/E/5", "xyz"}, {"D/E/6", "abc"}, {"D/7", "abc"}, {"9", "abc"}}
        << QStringList{"|1|0", "D/|3|0", "D/|4|0", "D/E/|5|0", "D/E/|6|0", "|8|0"} << 0;
    // Covers a relative path out of the folder, an absolute path, and a FolderProperties without a
    // FolderName, which takes the file inside it along. "kept" shows that the entries after them
    // are still handled.
    QTest::newRow("names leaving the folder are skipped")
        << m(entry("../outside", abc) + entry("/etc/passwd", abc) + "<FolderProperties>" + entry("x", abc) + "</FolderProperties>"
             + entry("kept", abc))
        << Files() << QStringList{"|kept|0"} << 0;
}

void tst_CheckPass::queue()
{
    QFETCH(QString, manifest);
    QFETCH(Files, local);
    QFETCH(QStringList, expected);
    QFETCH(int, totalKB);

    QTemporaryDir tmp;
    // The game folder is one level below the temporary one, so "../outside" names a file this test
    // made itself and stays within what QTemporaryDir removes.
    const QString root = tmp.filePath(QStringLiteral("game"));
    QVERIFY(QDir().mkpath(root));
    makeFolder(tmp.path(), Files{{"outside", "abc"}});
    makeFolder(root, local);
    if (!manifest.isNull())
        QVERIFY(TestUtil::writeFile(root + QStringLiteral("/version.xml"), manifest.toUtf8()));

    CheckPass pass(root);
    qint32 kb = -1;
    QCOMPARE(runPass(pass, &kb), expected);
    QCOMPARE(kb, totalKB);
    QVERIFY(!pass.isRunning());
}

// What a broken transfer left beside a file that turned out right goes; beside a file still to
// fetch it stays, for its transfer to resume.
void tst_CheckPass::leftoverPartFiles()
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    const QString other = QStringLiteral("0123456789abcdef0123456789abcdef");
    // "right" matches its digest, "wrong" does not and "missing" is absent, so one pass meets the
    // three cases a leftover can lie beside.
    makeFolder(root, Files{{"right", "abc"}, {"right.pellwick-part", "ab"}, {"wrong", "abc"},
                           {"wrong.pellwick-part", "x"}, {"missing.pellwick-part", "ab"},
                           {"right.pellwick-blocks", "ab"}, {"wrong.pellwick-blocks", "x"}});
    const QString manifest = QStringLiteral("<Files>") + entry("right", QLatin1String(AbcMd5))
        + entry("wrong", other) + entry("missing", QLatin1String(AbcMd5)) + QStringLiteral("</Files>");
    QVERIFY(TestUtil::writeFile(root + QStringLiteral("/version.xml"), manifest.toUtf8()));

    CheckPass pass(root);
    QCOMPARE(runPass(pass), (QStringList{"|wrong|0", "|missing|0"}));
    QVERIFY(!QFile::exists(root + QStringLiteral("/right.pellwick-part")));
    // So is the part file of a block update, beside the whole-file transfer's.
    QVERIFY(!QFile::exists(root + QStringLiteral("/right.pellwick-blocks")));
    QVERIFY(QFile::exists(root + QStringLiteral("/wrong.pellwick-blocks")));
    // A part file is found under the name its transfer gives it, whatever form that takes.
    const QString longName = QString(230, QLatin1Char('L'));
    // The path is asked of PartFile and not put together here, so the test holds even if a long
    // name gets a part file that is not simply the name plus the suffix. Only the suffix is taken
    // for granted.
    const QString longPart = PartFile::pathFor(root + QLatin1Char('/') + longName);
    QVERIFY(longPart.endsWith(QStringLiteral(".pellwick-part")));
    makeFolder(root, Files{{longName, "abc"}, {QFileInfo(longPart).fileName(), "ab"}, {"unlisted.pellwick-part", "ab"}});
    // The second manifest drops "wrong" and "missing", which turns their part files into leftovers
    // of unlisted files for the checks at the end. The long name's entry is written out because
    // entry() takes its file name as a const char pointer; it has no Size attribute.
    QVERIFY(TestUtil::writeFile(root + QStringLiteral("/version.xml"),
                                (QStringLiteral("<Files>") + entry("right", QLatin1String(AbcMd5))
                                 + QStringLiteral("<FileProperties FileName=\"%1\" md5=\"%2\"/>").arg(longName, QLatin1String(AbcMd5))
                                 + QStringLiteral("</Files>")).toUtf8()));
    QCOMPARE(runPass(pass), QStringList());
    QVERIFY(!QFile::exists(longPart));
    // Part files of files no longer listed are not the pass's to judge.
    QVERIFY(QFile::exists(root + QStringLiteral("/unlisted.pellwick-part")));
    QVERIFY(QFile::exists(root + QStringLiteral("/wrong.pellwick-part")));
    QVERIFY(QFile::exists(root + QStringLiteral("/missing.pellwick-part")));
}

// A queued file carries the block map its manifest entry names, for the worker's block update.
void tst_CheckPass::queuedEntryCarriesItsBlockMap()
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    const QString mapSha = QString(64, QLatin1Char('a'));
    makeFolder(root, Files{{"big.pak", "old"}, {"plain.pak", "old"}});
    const QString other = QStringLiteral("0123456789abcdef0123456789abcdef");
    // The blockmap attribute holds a 64-character digest, a space and the map's file name, which
    // the pass must split into two fields. Both files hold "old", which does not match the listed
    // digest, so both are queued: one with a map, one without.
    const QString manifest = QStringLiteral("<Files><FileProperties FileName=\"big.pak\" md5=\"%1\" Size=\"3\" "
                                            "blockmap=\"%2 big.pak.pellwick-blockmap\"/>%3</Files>")
                                 .arg(other, mapSha, entry("plain.pak", other, "3"));
    QVERIFY(TestUtil::writeFile(root + QStringLiteral("/version.xml"), manifest.toUtf8()));
    CheckPass pass(root);
    // Uses its own spy because the rows of runPass leave out the block map fields.
    QSignalSpy finished(&pass, &CheckPass::finished);
    pass.start();
    QVERIFY(finished.wait(60000));
    const QList<DownloadEntry> queue = finished.at(0).at(0).value<QList<DownloadEntry>>();
    QCOMPARE(queue.size(), 2);
    QCOMPARE(queue.at(0).file, QStringLiteral("big.pak"));
    QCOMPARE(queue.at(0).blockMap, QStringLiteral("big.pak.pellwick-blockmap"));
    QCOMPARE(queue.at(0).blockMapSha256, mapSha);
    QVERIFY(queue.at(1).blockMap.isEmpty());
    QVERIFY(queue.at(1).blockMapSha256.isEmpty());
}

void tst_CheckPass::totalKBNeverWraps()
{
    QTemporaryDir tmp;
    QString body;
    // 2147483647 bytes are just under 2097152 KB, so 1100 entries come to about 2.3 billion KB,
    // more than the 2147483647 a qint32 can hold. The total must stop at that maximum and not turn
    // negative. The one missing name repeated is enough, as duplicates are queued and counted
    // separately.
    for (int i = 0; i < 1100; ++i)
        body += entry("big", QString(), "2147483647");
    QVERIFY(TestUtil::writeFile(tmp.filePath(QStringLiteral("version.xml")), ("<R>" + body + "</R>").toUtf8()));
    CheckPass pass(tmp.path());
    qint32 kb = 0;
    QCOMPARE(runPass(pass, &kb).size(), 1100);
    QCOMPARE(kb, std::numeric_limits<qint32>::max());
}

// Rewrites field (0: md5 ... 5: file id) of the cache line for name, or the whole file.
static void editCache(const QString &root, const std::function<void(QList<QByteArray> &lines)> &edit)
{
    const QString path = root + QStringLiteral("/.pellwick-digests");
    QList<QByteArray> lines = TestUtil::readFile(path).split('\n');
    edit(lines);
    QVERIFY(TestUtil::writeFile(path, lines.join('\n')));
}

// Adds count well-formed lines for files no manifest lists, before the trailer, which
// counts them.
static void addUnlistedLines(const QString &root, int count)
{
    editCache(root, [count](QList<QByteArray> &lines) {
        QList<QByteArray> added;
        for (int i = 0; i < count; ++i)
            added << QByteArray(AbcMd5) + "\t3\t1\t1\t1\t" + QByteArray::number(i) + "\tx" + QByteArray::number(i);
        // The last element is the empty one after the final newline, so the trailer is the one
        // before it.
        const int trailer = lines.size() - 2;
        // Skips the four characters of "end " to read the number: with two files cached and 40
        // lines added, "end 2" becomes "end 42". The count has to agree with the lines, or the
        // cache would be tested for a broken trailer and not for its unlisted lines.
        const int entries = lines.at(trailer).mid(4).toInt() + count;
        lines[trailer] = "end " + QByteArray::number(entries);
        lines = lines.mid(0, trailer) + added + lines.mid(trailer);
    });
}

static void editField(const QString &root, const QByteArray &name, int field, const QByteArray &value)
{
    editCache(root, [&](QList<QByteArray> &lines) {
        for (QByteArray &line : lines) {
            QList<QByteArray> fields = line.split('\t');
            // Only file lines have seven fields, so the lines at the head and the trailer are left
            // as they are.
            if (fields.size() == 7 && fields.at(6) == name) {
                fields[field] = value;
                line = fields.join('\t');
            }
        }
    });
}

void tst_CheckPass::digestCache_data()
{
    QTest::addColumn<QString>("change");
    // Files read by the second pass, of the two listed. 0 means the cache vouched for both, 1 that
    // only "a" lost its digest, and 2 that the cache as a whole was refused or not used.
    QTest::addColumn<int>("read");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("unchanged: nothing read") << "none" << 0 << QStringList();
    QTest::newRow("size") << "append" << 1 << QStringList{"|a|0"};
    QTest::newRow("modification time") << "touch" << 1 << QStringList();
    QTest::newRow("content changed, times put back") << "restore" << 1 << QStringList{"|a|0"};
    QTest::newRow("replaced by a copy") << "copy" << 1 << QStringList();
    // The digit is the index of the field that the test overwrites. One differing field is enough
    // to have the file read again, and as its content is still right, nothing is queued.
    QTest::newRow("recorded size differs") << "field1" << 1 << QStringList();
    QTest::newRow("recorded modification time differs") << "field2" << 1 << QStringList();
    QTest::newRow("recorded change time differs") << "field3" << 1 << QStringList();
    QTest::newRow("recorded volume differs") << "field4" << 1 << QStringList();
    QTest::newRow("recorded identity differs") << "field5" << 1 << QStringList();
    // A line that cannot be valid costs the whole cache, so "b" is read again too. A valid line
    // that merely no longer fits its file costs that file alone.
    QTest::newRow("corrupt digest") << "corrupt" << 2 << QStringList();
    // Read as "a" it would vouch for "a"; a path no manifest can hold makes the cache not ours.
    QTest::newRow("path with a NUL byte") << "nul" << 2 << QStringList();
    QTest::newRow("cut short") << "truncate" << 2 << QStringList();
    QTest::newRow("another folder's") << "foreign" << 2 << QStringList();
    QTest::newRow("garbage") << "garbage" << 2 << QStringList();
    QTest::newRow("lines of files not listed are passed over") << "unlisted" << 0 << QStringList();
    QTest::newRow("far more lines than files listed") << "flood" << 2 << QStringList();
    QTest::newRow("--verify") << "verify" << 2 << QStringList();
    // The cache is younger than the files' last change: they are trusted at once.
    QTest::newRow("files written just before the pass") << "fresh" << 0 << QStringList();
    // A cache dated before a file's change may hold a digest taken before that change.
    QTest::newRow("cache older than the files' change") << "racy" << 2 << QStringList();
}

void tst_CheckPass::digestCache()
{
    QFETCH(QString, change);
    QFETCH(int, read);
    QFETCH(QStringList, expected);

    QTemporaryDir tmp;
    const QString root = tmp.path();
    makeFolder(root, Files{{"a", "abc"}, {"b", "abc"}});
    QVERIFY(TestUtil::writeFile(root + QStringLiteral("/version.xml"), ("<R>" + entry("a", AbcMd5) + entry("b", AbcMd5) + "</R>").toUtf8()));
    CheckPass pass(root);
    QCOMPARE(runPass(pass), QStringList());
    // The first pass finds no cache and must read both files. This gives the counts after the
    // change their meaning.
    QCOMPARE(pass.filesRead(), 2);
    QVERIFY(QFile::exists(root + QStringLiteral("/.pellwick-digests")));
    QTest::qWait(30); // past the file system's time resolution

    const QString a = root + QStringLiteral("/a");
    const QDateTime mtime = QFileInfo(a).lastModified();
    // setFileTime() needs an open file, and ReadWrite opens it without truncating, so only the
    // time changes.
    auto setTime = [](const QString &path, const QDateTime &time) {
        QFile f(path);
        return f.open(QIODevice::ReadWrite) && f.setFileTime(time, QFileDevice::FileModificationTime);
    };
    if (change == QLatin1String("append")) {
        QVERIFY(TestUtil::writeFile(a, "abcd"));
    } else if (change == QLatin1String("touch")) {
        QVERIFY(setTime(a, mtime.addSecs(10)));
    } else if (change == QLatin1String("restore")) {
        QVERIFY(TestUtil::writeFile(a, "abd"));
        QVERIFY(setTime(a, mtime));
        // Confirms that the file system gave the old time back. With the size equal as well,
        // neither of these two can be what reveals the change.
        QCOMPARE(QFileInfo(a).lastModified(), mtime);
    } else if (change == QLatin1String("copy")) {
        // Makes a different file with the same bytes, size and modification time under the same
        // name, so the pass has to notice the replacement by something else.
        QVERIFY(QFile::copy(a, a + QStringLiteral(".new")));
        QVERIFY(setTime(a + QStringLiteral(".new"), mtime));
        QVERIFY(QFile::remove(a) && QFile::rename(a + QStringLiteral(".new"), a));
    } else if (change.startsWith(QLatin1String("field"))) {
        editField(root, "a", change.right(1).toInt(), "12345");
    } else if (change == QLatin1String("corrupt")) {
        editField(root, "a", 0, "zz0150983cd24fb0d6963f7d28e17f72");
    } else if (change == QLatin1String("truncate")) {
        // Drops the trailer and the empty element after it, leaving the complete file lines
        // without the closing count.
        editCache(root, [](QList<QByteArray> &lines) { lines = lines.mid(0, lines.size() - 2); });
    } else if (change == QLatin1String("foreign")) {
        editCache(root, [](QList<QByteArray> &lines) { lines[1] = "/elsewhere"; });
    } else if (change == QLatin1String("garbage")) {
        QVERIFY(TestUtil::writeFile(root + QStringLiteral("/.pellwick-digests"), QByteArray(1000, '\t')));
    } else if (change == QLatin1String("unlisted")) {
        addUnlistedLines(root, 40);
    } else if (change == QLatin1String("flood")) {
        addUnlistedLines(root, 100000);
    } else if (change == QLatin1String("verify")) {
        pass.setUseDigestCache(false);
    } else if (change == QLatin1String("nul")) {
        // The length is given because a byte array made from the bare literal would end at the NUL
        // and leave the plain path "a".
        editField(root, "a", 6, QByteArray("a\0.old", 6));
    } else if (change == QLatin1String("racy")) {
        QVERIFY(setTime(root + QStringLiteral("/.pellwick-digests"), mtime.addSecs(-10)));
    }
    QCOMPARE(runPass(pass), expected);
    // The same object ran the first pass and read two files then, so an expected 0 also requires
    // that the count starts anew with each pass.
    QCOMPARE(pass.filesRead(), read);
}

// The pass after the transfers takes the md5 a transfer verified for as long as the file's stat
// is the one recorded after its rename. "a" holds other bytes than its recorded digest says, so
// a pass that read it would queue it: an empty queue shows it was not read.
void tst_CheckPass::transfersRecord_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("read");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("cached"); // entries of the cache the pass wrote

    QTest::newRow("unchanged: the recorded digests, nothing read, kept") << "none" << 0 << QStringList() << 2;
    QTest::newRow("grown after its transfer: read again") << "append" << 1 << QStringList{"|a|0"} << 2;
    // Dated 10 s ahead: not trusted before that time, so not in the cache.
    QTest::newRow("modification time changed after its transfer: read again") << "touch" << 1 << QStringList{"|a|0"} << 1;
    // Only its change time tells: the size and the modification time are the recorded ones.
    QTest::newRow("rewritten in place, size and modification time put back: read again")
        << "rewrite" << 1 << QStringList{"|a|0"} << 2;
    QTest::newRow("replaced by a copy after its transfer: read again") << "copy" << 1 << QStringList{"|a|0"} << 2;
    // Switching the cache off stops the pass from using recorded digests, not from writing what it
    // read: both files are in the cache afterwards.
    QTest::newRow("--verify: the record is not used") << "verify" << 2 << QStringList{"|a|0"} << 2;
}

void tst_CheckPass::transfersRecord()
{
    QFETCH(QString, change);
    QFETCH(int, read);
    QFETCH(QStringList, expected);
    QFETCH(int, cached);

    QTemporaryDir tmp;
    const QString root = tmp.path();
    makeFolder(root, Files{{"a", "abd"}, {"b", "abc"}});
    QVERIFY(TestUtil::writeFile(root + QStringLiteral("/version.xml"), ("<R>" + entry("a", AbcMd5) + entry("b", AbcMd5) + "</R>").toUtf8()));
    const QString a = root + QStringLiteral("/a");
    auto setTime = [](const QString &path, const QDateTime &time) {
        QFile f(path);
        return f.open(QIODevice::ReadWrite) && f.setFileTime(time, QFileDevice::FileModificationTime);
    };
    // Has to come before record(), so that the times adjusted here are the ones the record is
    // compared with later.
    if (change == QLatin1String("rewrite")) {
        // A modification time Qt can put back exactly: whole milliseconds.
        QVERIFY(setTime(a, QFileInfo(a).lastModified()));
        // The rewrite below must fall in a later tick of the file system's clock.
        QTest::qWait(30);
    }
    auto record = std::make_shared<VerifiedFiles>();
    record->record(a, QString::fromLatin1(AbcMd5));
    record->record(root + QStringLiteral("/b"), QString::fromLatin1(AbcMd5));
    QCOMPARE(record->size(), 2);

    const QDateTime mtime = QFileInfo(a).lastModified();
    CheckPass pass(root);
    pass.setVerifiedFiles(record);
    if (change == QLatin1String("append")) {
        QVERIFY(TestUtil::writeFile(a, "abdd"));
    } else if (change == QLatin1String("touch")) {
        QVERIFY(setTime(a, mtime.addSecs(10)));
    } else if (change == QLatin1String("rewrite")) {
        // These checks make sure that the change time is the only one of the compared values that
        // differs. If the size, modification time or file id had moved as well, the row would pass
        // without testing what it is named for.
        const Platform::FileStat before = Platform::statFile(a);
        QVERIFY(TestUtil::writeFile(a, "abe"));
        QVERIFY(setTime(a, mtime));
        const Platform::FileStat after = Platform::statFile(a);
        QCOMPARE(after.size, before.size);
        QCOMPARE(after.modified, before.modified);
        QCOMPARE(after.fileId, before.fileId);
        QVERIFY(after.changed != before.changed);
    } else if (change == QLatin1String("copy")) {
        QVERIFY(QFile::copy(a, a + QStringLiteral(".new")));
        QVERIFY(setTime(a + QStringLiteral(".new"), mtime));
        QVERIFY(QFile::remove(a) && QFile::rename(a + QStringLiteral(".new"), a));
        QCOMPARE(QFileInfo(a).size(), qint64(3));
    } else if (change == QLatin1String("verify")) {
        pass.setUseDigestCache(false);
    }
    QCOMPARE(runPass(pass), expected);
    QCOMPARE(pass.filesRead(), read);
    // Loads the cache as the next pass would find it. In the "touch" row only "b" is in it.
    QCOMPARE(DigestCache::load(QDir(root).absolutePath(), {"a", "b"}).size(), cached);
}

// An installer that starts the launcher as it finishes: the first start reads the folder, the
// second reads (almost) nothing of it, however close the files' last change was to the first.
void tst_CheckPass::secondStartAfterAChangeJustBefore_data()
{
    QTest::addColumn<bool>("touched"); // the files' times renewed just before, content kept
    QTest::newRow("written just before") << false;
    QTest::newRow("touched just before") << true;
}

void tst_CheckPass::secondStartAfterAChangeJustBefore()
{
    QFETCH(bool, touched);
    QTemporaryDir tmp;
    const QString root = tmp.path();
    const QByteArray content = TestUtil::randomBytes(64 * 1024, 7);
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    QString listing;
    Files files;
    for (int i = 0; i < 100; ++i) {
        const QByteArray name = "f" + QByteArray::number(i);
        files.insert(QString::fromLatin1(name), content);
        listing += entry(name.constData(), md5);
    }
    makeFolder(root, files);
    QVERIFY(TestUtil::writeFile(root + QStringLiteral("/version.xml"), ("<R>" + listing + "</R>").toUtf8()));
    // 100 files of 65536 bytes are 6553600 bytes. The second pass may read a fiftieth of that,
    // 131072 bytes, which is two files' worth.
    const qint64 folderBytes = 100 * qint64(content.size());
    if (touched) {
        for (int i = 0; i < 100; ++i) {
            QFile f(root + QStringLiteral("/f%1").arg(i));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime));
        }
    }
    {
        // The first pass is destroyed before the second is created, so the second can only know
        // what the first left on disk.
        CheckPass first(root);
        QCOMPARE(runPass(first), QStringList());
        // The files all have the same content, yet each is read in full once: a digest is not
        // carried over from one file to another.
        QCOMPARE(first.bytesRead(), folderBytes);
    }
    CheckPass second(root);
    QCOMPARE(runPass(second), QStringList());
    QVERIFY2(second.bytesRead() <= folderBytes / 50, qPrintable(QString::number(second.bytesRead())));
}

// A cache is held in memory for the files listed only, whatever the file holds besides.
void tst_CheckPass::digestCacheHoldsListedFilesOnly()
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    makeFolder(root, Files{{"a", "abc"}, {"b", "abc"}});
    QVERIFY(TestUtil::writeFile(root + QStringLiteral("/version.xml"), ("<R>" + entry("a", AbcMd5) + entry("b", AbcMd5) + "</R>").toUtf8()));
    CheckPass pass(root);
    QCOMPARE(runPass(pass), QStringList());
    const QString canonical = QDir(root).absolutePath();
    QCOMPARE(DigestCache::load(canonical, {"a", "b"}).size(), 2);

    addUnlistedLines(root, 60);
    // "c" has no line in the cache. Asking for it adds no entry and does not spoil the two that
    // are found.
    QCOMPARE(DigestCache::load(canonical, {"a", "b", "c"}).size(), 2);
    QCOMPARE(DigestCache::load(canonical, {"a"}).size(), 1);
    QCOMPARE(DigestCache::load(canonical, {}).size(), 0);
    QVERIFY(!DigestCache::load(canonical, {"a"}).lookup("a", Platform::statFile(root + "/a")).isEmpty());
    // 72 lines: just within four times the files listed and a margin for two files, past it for one.
    addUnlistedLines(root, 10);
    QCOMPARE(DigestCache::load(canonical, {"a", "b"}).size(), 2);
    // "x1" comes from the added lines, and by now has two identical ones because both calls number
    // their files from 0; it still counts as one entry. Listing it shows that the added lines are
    // well formed and were passed over only for not being asked for.
    QCOMPARE(DigestCache::load(canonical, {"a", "x1"}).size(), 2);
    QCOMPARE(DigestCache::load(canonical, {"a"}).size(), 0);
}

// A path the cache's lines cannot hold is left out of it, not written into a cache that would
// then be refused whole; one found in a cache is not cut at its NUL into another file's path.
void tst_CheckPass::digestCachePathsWithControlCharacters()
{
    QTemporaryDir tmp;
    const QString root = QDir(tmp.path()).absolutePath();
    QVERIFY(TestUtil::writeFile(root + QStringLiteral("/a"), "abc"));
    const Platform::FileStat stat = Platform::statFile(root + QStringLiteral("/a"));
    DigestCache cache;
    cache.insert(QStringLiteral("a"), stat, QLatin1String(AbcMd5));
    // The length 3 is passed explicitly, as the conversion would otherwise stop at the NUL and
    // store the plain path "x".
    cache.insert(QString::fromUtf16(u"x\u0000y", 3), stat, QLatin1String(AbcMd5));
    // Tab separates the fields of a line and newline separates the lines, so either one inside a
    // path would break the format.
    cache.insert(QStringLiteral("t\tu"), stat, QLatin1String(AbcMd5));
    cache.insert(QStringLiteral("n\nm"), stat, QLatin1String(AbcMd5));
    QVERIFY(cache.save(root));
    const DigestCache loaded = DigestCache::load(root, {QStringLiteral("a")});
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(loaded.lookup(QStringLiteral("a"), stat), QLatin1String(AbcMd5));

    // A line for "a" NUL "zzz", with another digest, must not stand for "a".
    editCache(root, [](QList<QByteArray> &lines) {
        const auto a = std::find_if(lines.cbegin(), lines.cend(), [](const QByteArray &line) { return line.endsWith("\ta"); });
        QVERIFY(a != lines.cend());
        // Keeps the size, times and identity of the line for "a" and changes only the digest and
        // the path. If the path were cut at its NUL, this line would fit the file on disk exactly
        // and answer with the wrong digest. It goes in after the genuine line, where it could
        // replace that entry.
        const QByteArray other = QByteArray(32, '0') + a->mid(32) + QByteArray("\0zzz", 4);
        lines.insert(int(a - lines.cbegin()) + 1, other);
        const int trailer = lines.size() - 2;
        // The count covers the added line, so a wrong count cannot be the reason for refusing the
        // cache.
        lines[trailer] = "end 2";
    });
    // Both outcomes are accepted, the genuine digest or no answer because the cache was refused.
    // Only the planted digest fails the test.
    QVERIFY(DigestCache::load(root, {QStringLiteral("a")}).lookup(QStringLiteral("a"), stat) != QString(32, QLatin1Char('0')));
}

void tst_CheckPass::specialFilesAreFetched()
{
#ifdef Q_OS_WIN
    QSKIP("FIFOs and /dev/zero are Unix things");
#else
    QTemporaryDir tmp;
    // Opening a FIFO for reading blocks until a writer appears, and /dev/zero has no end, so a
    // pass that read either would hang until runPass gives up. "zero" is listed without a digest:
    // for an ordinary file being there would be enough, but a link to a device does not count.
    QVERIFY(mkfifo(QFile::encodeName(tmp.filePath(QStringLiteral("fifo"))).constData(), 0600) == 0);
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), tmp.filePath(QStringLiteral("zero"))));
    QVERIFY(QFile::link(QStringLiteral("/nowhere"), tmp.filePath(QStringLiteral("dangling"))));
    QVERIFY(TestUtil::writeFile(tmp.filePath(QStringLiteral("version.xml")),
                                ("<R>" + entry("fifo", AbcMd5) + entry("zero", QString()) + entry("dangling", AbcMd5) + "</R>").toUtf8()));
    CheckPass pass(tmp.path());
    QCOMPARE(runPass(pass), (QStringList{"|fifo|0", "|zero|0", "|dangling|0"}));
#endif
}

void tst_CheckPass::folderInTheWay_data()
{
    QTest::addColumn<Files>("local");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("blocked");

    // The file in S is missing in this row and the next two, so it is queued and shows that the
    // pass goes on after dealing with the folder "a".
    QTest::newRow("empty folder: fetched, the commit replaces it") << Files{{"a/", ""}} << QStringList{"|a|0", "S/|b|0"} << QString();
    QTest::newRow("folder with a file: reported, not fetched")
        << Files{{"a/x", "abc"}} << QStringList{"S/|b|0"} << QStringLiteral("a");
    QTest::newRow("folder with an empty folder")
        << Files{{"a/y/", ""}} << QStringList{"S/|b|0"} << QStringLiteral("a");
    // Neither file can be fetched, so the queue is empty, and only the first in manifest order is
    // reported. The hidden file shows that such files count as content of a folder too.
    QTest::newRow("first of two in manifest order")
        << Files{{"a/x", "abc"}, {"S/b/.hidden", "abc"}} << QStringList() << QStringLiteral("a");
    QTest::newRow("deeper down") << Files{{"S/b/x", "abc"}} << QStringList{"|a|0"} << QStringLiteral("S/b");
}

// A folder stands where a listed file goes: one that holds nothing gives way to the file, one
// that holds something can never be fetched over and is reported at once.
void tst_CheckPass::folderInTheWay()
{
    QFETCH(Files, local);
    QFETCH(QStringList, expected);
    QFETCH(QString, blocked);
    QTemporaryDir tmp;
    makeFolder(tmp.path(), local);
    QVERIFY(TestUtil::writeFile(tmp.filePath(QStringLiteral("version.xml")),
                                ("<R>" + entry("a", AbcMd5) + "<FolderProperties FolderName=\"S\">" + entry("b", AbcMd5)
                                 + "</FolderProperties></R>").toUtf8()));
    CheckPass pass(tmp.path());
    // A blocked file does not make the pass fail. It still finishes, with the other files in its
    // queue, and the caller has to ask blockedFile() for the one that was left out.
    QCOMPARE(runPass(pass), expected);
    QCOMPARE(pass.blockedFile(), blocked);
    // Nothing of the player's is touched.
    for (auto it = local.constBegin(); it != local.constEnd(); ++it)
        QVERIFY2(QFileInfo::exists(tmp.filePath(it.key())), qPrintable(it.key()));
}

void tst_CheckPass::publishedLauncherMd5()
{
    QTemporaryDir tmp;
    const QString manifest = tmp.filePath(QStringLiteral("version.xml"));
    // Three entries with different values tell which one is taken: "s" lies in a subfolder, "t" is
    // the first in the top folder and "u" a later duplicate.
    QVERIFY(TestUtil::writeFile(manifest, ("<R><FolderProperties FolderName=\"Sub\">" + entry("Pellwick_new.exe", "s")
                                           + "</FolderProperties>" + entry("Pellwick_new.exe", "t") + entry("Pellwick_new.exe", "u")
                                           + "</R>").toUtf8()));
    CheckPass pass(tmp.path());
    runPass(pass);
    QCOMPARE(pass.publishedLauncherMd5(), QStringLiteral("t"));

    // This manifest lists nothing, so the pass fails, and the value from the run before must not
    // outlive it.
    QVERIFY(TestUtil::writeFile(manifest, "<R/>"));
    runPass(pass);
    QCOMPARE(pass.publishedLauncherMd5(), QString());
}

void tst_CheckPass::eachFileDigestedOnce()
{
    QTemporaryDir tmp;
    makeFolder(tmp.path(), Files{{"a", "abc"}, {"Pellwick.exe", "abc"}});
    QVERIFY(TestUtil::writeFile(tmp.filePath(QStringLiteral("version.xml")),
                                ("<R>" + entry("a", "x") + entry("a", "x") + entry("a", "x") + entry("Pellwick_new.exe", AbcMd5)
                                 + entry("Pellwick.exe", AbcMd5) + "</R>").toUtf8()));
    CheckPass pass(tmp.path());
    QSignalSpy progress(&pass, &CheckPass::progress);
    // The digest "x" matches nothing, so the three entries for "a" are all queued.
    // Pellwick_new.exe is judged by Pellwick.exe, which matches.
    QCOMPARE(runPass(pass).size(), 3);
    QVERIFY(!progress.isEmpty());
    // The five entries come down to two files to digest, "a" and Pellwick.exe, so the last
    // progress report is 2 of 2.
    QCOMPARE(progress.last(), (QList<QVariant>{2, 2}));
}

void tst_CheckPass::workingFolderByDefault()
{
    QTemporaryDir tmp;
    makeFolder(tmp.path(), Files{{"a", "abc"}, {"version.xml", "<R>" + entry("a", "x").toUtf8() + "</R>"}});
    // Has to be in force before the pass is made without a folder. As it is declared after tmp, it
    // is destroyed before tmp removes the folder.
    TestUtil::ScopedCurrentDir cd(tmp.path());
    CheckPass pass;
    QCOMPARE(runPass(pass), QStringList{"|a|0"});
}

void tst_CheckPass::restartAbandonsRunningPass()
{
    QTemporaryDir tmp;
    makeFolder(tmp.path(), Files{{"first.xml", "<R>" + entry("first", "").toUtf8() + "</R>"},
                                 {"second.xml", "<R>" + entry("second", "").toUtf8() + "</R>"}});
    CheckPass pass(tmp.path());
    QSignalSpy finished(&pass, &CheckPass::finished);
    pass.start(QStringLiteral("first.xml"));
    pass.start(QStringLiteral("second.xml"));
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.size(), 1);
    // value(0) gives a default entry when the queue is empty, so the comparison fails in the
    // ordinary way, where at(0) would be out of range.
    QCOMPARE(finished.at(0).at(0).value<QList<DownloadEntry>>().value(0).file, QStringLiteral("second"));
}

void tst_CheckPass::cancelEmitsNothing()
{
    QTemporaryDir tmp;
    // The two manifests are told apart by their results: version.xml lists the missing "a" and
    // would queue it, while other.xml lists itself, is there and has no digest, so its queue is
    // empty. The empty queue at the end can therefore only come from the second pass.
    makeFolder(tmp.path(), Files{{"version.xml", "<R>" + entry("a", "").toUtf8() + "</R>"}, {"other.xml", "<R>" + entry("other.xml", "").toUtf8() + "</R>"}});
    CheckPass pass(tmp.path());
    QSignalSpy finished(&pass, &CheckPass::finished);
    pass.start();
    pass.cancel();
    QVERIFY(!pass.isRunning());
    // The next pass's result is the first and only one.
    pass.start(QStringLiteral("other.xml"));
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.at(0).at(0).value<QList<DownloadEntry>>().isEmpty());
}

void tst_CheckPass::destroyWhileDigesting()
{
    QTemporaryDir tmp;
    QFile big(tmp.filePath(QStringLiteral("big.bin")));
    // resize() gives the file its length of 1 GiB without the test writing any content. Digesting
    // that much takes long enough for the pass to be destroyed in the middle of it.
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(qint64(1) << 30));
    big.close();
    QVERIFY(TestUtil::writeFile(tmp.filePath(QStringLiteral("version.xml")), ("<R>" + entry("big.bin", "x") + "</R>").toUtf8()));

    auto pass = std::make_unique<CheckPass>(tmp.path());
    QSignalSpy progress(pass.get(), &CheckPass::progress);
    QSignalSpy finished(pass.get(), &CheckPass::finished);
    pass->start();
    QVERIFY(progress.wait(60000)); // the walk is done, the digest has begun
    pass.reset();
    // Delivers what was already posted when the pass was destroyed, so a late finished signal
    // would be caught by the check below.
    QCoreApplication::processEvents();
    QCOMPARE(finished.size(), 0);
}

// Supplies a main() with a QCoreApplication, so the tests have an event loop for the signals and
// need no display.
QTEST_GUILESS_MAIN(tst_CheckPass)
static QString retired(const char *file, const QString &md5, const char *size = "3")
{
    // The default size fits the three bytes of "abc". It matters here, because a retired file is
    // removed only if its size agrees as well as its digest.
    return QStringLiteral("<RetiredFile FileName=\"%1\" md5=\"%2\" Size=\"%3\"/>")
        .arg(QLatin1String(file), md5, QLatin1String(size));
}

void tst_CheckPass::retiredFiles_data()
{
    QTest::addColumn<QString>("listing"); // inside the top folder, beside a current file "a"
    QTest::addColumn<Files>("local");
    QTest::addColumn<QStringList>("links"); // "name>target", target relative to the game folder
    QTest::addColumn<QStringList>("gone");  // paths the pass removed

    const QString abc = QLatin1String(AbcMd5);
    QTest::newRow("the dropped file") << retired("old.pak", abc) << Files{{"old.pak", "abc"}} << QStringList()
                                      << QStringList{"old.pak"};
    QTest::newRow("in a folder")
        << QStringLiteral("<FolderProperties FolderName=\"Data\">%1</FolderProperties>").arg(retired("old.pak", abc))
        << Files{{"Data/old.pak", "abc"}} << QStringList() << QStringList{"Data/old.pak"};
    QTest::newRow("a player's file of that name") << retired("old.pak", abc) << Files{{"old.pak", "abd"}}
                                                  << QStringList() << QStringList();
    QTest::newRow("same bytes, other size listed") << retired("old.pak", abc, "4") << Files{{"old.pak", "abc"}}
                                                   << QStringList() << QStringList();
    // Stricter than for current files, where either letter case matches: an upper-case digest
    // leaves the file where it is.
    QTest::newRow("digest in upper case") << retired("old.pak", abc.toUpper()) << Files{{"old.pak", "abc"}}
                                          << QStringList() << QStringList();
    // The entry for the current file wins. "a" has exactly the listed bytes and size and still
    // stays.
    QTest::newRow("listed as current too") << retired("a", abc) << Files() << QStringList() << QStringList();
    QTest::newRow("outside the game folder") << retired("../outside", abc) << Files() << QStringList() << QStringList();
    QTest::newRow("the launcher's own image") << retired("Pellwick.exe", abc) << Files{{"Pellwick.exe", "abc"}}
                                              << QStringList() << QStringList();
    QTest::newRow("the launcher's new image") << retired("Pellwick_new.exe", abc) << Files{{"Pellwick_new.exe", "abc"}}
                                              << QStringList() << QStringList();
    // As with FileProperties, an element with something inside is no entry. The pass does not fail
    // over it, because the manifest still lists "a".
    QTest::newRow("with content: not an entry")
        << QStringLiteral("<RetiredFile FileName=\"old.pak\" md5=\"%1\" Size=\"3\"><!-- --></RetiredFile>").arg(abc)
        << Files{{"old.pak", "abc"}} << QStringList() << QStringList();
#ifndef Q_OS_WIN
    QTest::newRow("a link to a file of those bytes") << retired("old.pak", abc) << Files()
                                                     << QStringList{"old.pak>../outside"} << QStringList();
    // Data points to the folder above the game folder, so Data/outside leads to a file with the
    // right bytes and size. It must stay, since the way to it goes through a link.
    QTest::newRow("through a linked folder")
        << QStringLiteral("<FolderProperties FolderName=\"Data\">%1</FolderProperties>").arg(retired("outside", abc))
        << Files() << QStringList{"Data>.."} << QStringList();
#endif
}

// A file a release dropped goes only when it is exactly that file, inside the game folder and
// reached through no link; nothing else is touched, and the pass queues nothing for it.
void tst_CheckPass::retiredFiles()
{
    QFETCH(QString, listing);
    QFETCH(Files, local);
    QFETCH(QStringList, links);
    QFETCH(QStringList, gone);

    QTemporaryDir tmp;
    const QString root = tmp.filePath(QStringLiteral("game"));
    QVERIFY(QDir().mkpath(root));
    makeFolder(tmp.path(), Files{{"outside", "abc"}});
    // "a" is present and right in every row, so the queue is expected to be empty, and any row in
    // it would come from the retired entry.
    local.insert(QStringLiteral("a"), "abc");
    makeFolder(root, local);
    for (const QString &link : links) {
        const QStringList parts = link.split(QLatin1Char('>'));
        // The target is stored as given, and a relative one is resolved from the folder the link
        // is in, here the game folder.
        QVERIFY(QFile::link(parts.at(1), root + QLatin1Char('/') + parts.at(0)));
    }
    const QString manifest = QStringLiteral("<R>") + entry("a", QLatin1String(AbcMd5), "3") + listing + QStringLiteral("</R>");
    QVERIFY(TestUtil::writeFile(root + QStringLiteral("/version.xml"), manifest.toUtf8()));

    CheckPass pass(root);
    QCOMPARE(runPass(pass), QStringList());
    for (auto it = local.constBegin(); it != local.constEnd(); ++it) {
        const bool removed = gone.contains(it.key());
        QVERIFY2(QFileInfo::exists(root + QLatin1Char('/') + it.key()) != removed, qPrintable(it.key()));
    }
    QCOMPARE(TestUtil::readFile(tmp.filePath(QStringLiteral("outside"))), QByteArray("abc"));
    // isSymLink() looks at the link itself, while exists() would follow it to its target. The
    // links have to survive as well as the files they lead to.
    for (const QString &link : links)
        QVERIFY(QFileInfo(root + QLatin1Char('/') + link.section(QLatin1Char('>'), 0, 0)).isSymLink());
}

#include "tst_checkpass.moc"
