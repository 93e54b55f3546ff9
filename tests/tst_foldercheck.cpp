/*
 * Builds game folders in temporary directories, writes a version.xml into each and checks what
 * checkGameFolder reports about the pair. Small helpers assemble manifest XML from nested strings,
 * and the main data table pairs such a manifest with the files on disk, the expected differences
 * and the overall verdict. A second table checks the note attached to a differing file, and two
 * plain tests cover a manifest that cannot be read and a FIFO in a file's place. The helpers write
 * a fixed Size of 3, and changed content is three bytes long too, so the digest has to tell it
 * apart.
 */
#include "core/blocks/blockmap.h"
#include "core/publish/foldercheck.h"
#include "support/testutil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

using Files = QMap<QString, QByteArray>; // path -> content; a path ending in "/" is a folder

static const char Abc[] = "900150983cd24fb0d6963f7d28e17f72"; // md5 of "abc"

class tst_FolderCheck : public QObject
{
    Q_OBJECT

private slots:
    void differences_data();
    void differences();
    void digestNotes_data();
    void digestNotes();
    void unreadableManifest();
    void fifoIsNotOpened();
};

static const char AbcSha256[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// An unset sha256 leaves the attribute out altogether, while an unset md5 still writes md5="",
// which is how the rows without an md5 are made.
static QString file(const QString &name, const QString &md5 = QLatin1String(Abc), const QString &sha256 = QString())
{
    const QString sha = sha256.isNull() ? QString() : QStringLiteral(" sha256=\"%1\"").arg(sha256);
    return QStringLiteral("<FileProperties FileName=\"%1\" md5=\"%2\" Size=\"3\"%3/>").arg(name, md5, sha);
}

// The body is finished XML from file() or folder() and is inserted as it stands, which is what
// lets calls nest.
static QString folder(const QString &name, const QString &body)
{
    return QStringLiteral("<FolderProperties FolderName=\"%1\">%2</FolderProperties>").arg(name, body);
}

// The block map of content, as the operators' tool writes it.
static QByteArray mapOf(const QByteArray &content)
{
    // makeBlockMap reads from a path, so the content passes through a temporary file. A failure of
    // either step gives an empty array.
    QTemporaryDir dir;
    BlockMap map;
    QString error;
    if (!TestUtil::writeFile(dir.filePath("f"), content) || !makeBlockMap(dir.filePath("f"), &map, &error))
        return QByteArray();
    return map.encode();
}

// An entry for "abc" that names the block map a.txt.pellwick-blockmap with the SHA-256 of mapBytes.
static QString fileWithMap(const QByteArray &mapBytes, const QString &sha256 = QLatin1String(AbcSha256))
{
    const QString sha = sha256.isEmpty() ? QString() : QStringLiteral(" sha256=\"%1\"").arg(sha256);
    // The hash is taken over mapBytes and not over a file, so a row can name one map here and put
    // another on disk.
    return QStringLiteral("<FileProperties FileName=\"a.txt\" md5=\"%1\" Size=\"3\"%2 blockmap=\"%3 a.txt.pellwick-blockmap\"/>")
        .arg(QLatin1String(Abc), sha,
             QString::fromLatin1(QCryptographicHash::hash(mapBytes, QCryptographicHash::Sha256).toHex()));
}

void tst_FolderCheck::differences_data()
{
    QTest::addColumn<QString>("manifest");  // inside the outermost element
    QTest::addColumn<Files>("local");
    QTest::addColumn<QStringList>("expected"); // "kind path"
    QTest::addColumn<bool>("matches");

    const Files abc{{"a.txt", "abc"}};
    QTest::newRow("matching") << file("a.txt") + folder("Data", file("b.txt"))
                              << Files{{"a.txt", "abc"}, {"Data/b.txt", "abc"}} << QStringList() << true;
    QTest::newRow("missing") << folder("Data", file("a.txt")) << Files() << QStringList{"missing Data/a.txt"} << false;
    QTest::newRow("changed") << file("a.txt") << Files{{"a.txt", "abd"}} << QStringList{"differs a.txt"} << false;
    // Launchers compare digests in either letter case, and so does the check.
    QTest::newRow("upper-case md5 matches") << file("a.txt", QString::fromLatin1(Abc).toUpper()) << abc
                                            << QStringList() << true;
    QTest::newRow("upper-case md5 of other content") << file("a.txt", QString::fromLatin1(Abc).toUpper())
                                                     << Files{{"a.txt", "abd"}} << QStringList{"differs a.txt"} << false;
    // A folder occupies the listed name, so the entry is neither missing nor compared: it is
    // reported as unreadable and the check fails.
    QTest::newRow("folder in place of a file") << file("a.txt") << Files{{"a.txt/", ""}}
                                               << QStringList{"unreadable a.txt"} << false;
    // An extra file is reported but does not spoil the match; the launcher's own program files are
    // not reported at all.
    QTest::newRow("extra, and the launcher's own files are not")
        << file("a.txt") << Files{{"a.txt", "abc"}, {"notes.txt", ""}, {"Pellwick.exe", ""}, {"Pellwick_old.exe", ""}}
        << QStringList{"extra notes.txt"} << true;
    QTest::newRow("sha256 matches") << file("a.txt", Abc, AbcSha256) << abc << QStringList() << true;
    // Sixty-four zeros are a well-formed digest with the wrong value, which shows that a matching
    // md5 does not outweigh a differing sha256.
    QTest::newRow("md5 matches, sha256 differs") << file("a.txt", Abc, QString(64, QLatin1Char('0'))) << abc
                                                 << QStringList{"differs a.txt"} << false;
    QTest::newRow("sha256 in upper case") << file("a.txt", Abc, QString::fromLatin1(AbcSha256).toUpper()) << abc
                                          << QStringList() << true;
    QTest::newRow("signature and release record are not extra")
        << file("a.txt") << Files{{"a.txt", "abc"}, {"version.xml.minisig", ""}, {".pellwick-release", "1"}}
        << QStringList() << true;
    // Listed entries with these names are skipped even where the file on disk has the listed
    // content, as Pellwick.exe has here. Unlisted ones, such as c.pellwick-unverified, go
    // unmentioned.
    QTest::newRow("the launcher's own names: skipped when listed, never extra")
        << file("a.txt") + file(".pellwick-k.lock") + folder("Data", file("b.pak.pellwick-part")) + file("Pellwick.exe")
        << Files{{"a.txt", "abc"}, {".pellwick-k.lock", "1"}, {"Data/b.pak.pellwick-part", "ab"}, {"Data/.pellwick-digests/x", ""},
                 {"c.pellwick-unverified", ""}, {"Pellwick.exe", "abc"}}
        << QStringList{"skipped .pellwick-k.lock", "skipped Data/b.pak.pellwick-part", "skipped Pellwick.exe"} << true;
    // Without an md5 the content cannot be judged, so a present file counts as skipped and the
    // folder still matches. An absent one is missing all the same, as the next row shows.
    QTest::newRow("no md5, present") << file("a.txt", QString()) << abc << QStringList{"skipped a.txt"} << true;
    QTest::newRow("no md5, absent") << file("a.txt", QString()) << Files() << QStringList{"missing a.txt"} << false;
#ifndef Q_OS_WIN // a Windows folder cannot hold it
    // CON stays a reserved device name on Windows whatever extension follows, so the entry is
    // skipped although its content is right.
    QTest::newRow("not a name on Windows") << file("CON.txt") << Files{{"CON.txt", "abc"}}
                                           << QStringList{"skipped CON.txt"} << true;
#endif
    QTest::newRow("outside the folder") << folder("..", file("a.txt")) << Files() << QStringList{"skipped "} << true;
    QTest::newRow("listed twice") << file("a.txt") + file("a.txt") << Files() << QStringList{"missing a.txt"} << false;
    const QByteArray map = mapOf("abc");
    const QByteArray otherMap = mapOf("abd");
    QTest::newRow("block map describes the file, and is not extra")
        << fileWithMap(map) << Files{{"a.txt", "abc"}, {"a.txt.pellwick-blockmap", map}} << QStringList() << true;
    QTest::newRow("block map absent, as in a player's folder") << fileWithMap(map) << abc << QStringList() << true;
    // The file on disk holds the map of "abc" while the manifest gives the hash of the map of
    // "abd", so the map's own hash fails.
    QTest::newRow("block map with another sha256")
        << fileWithMap(otherMap) << Files{{"a.txt", "abc"}, {"a.txt.pellwick-blockmap", map}} << QStringList{"blockmap a.txt"} << false;
    // Here the map has the listed hash but was made from "abd", so it is refused for not
    // describing a.txt. With no sha256 in the entry, the mismatch has to be found by holding the
    // map against the file's content.
    QTest::newRow("block map of another file")
        << fileWithMap(otherMap, QString()) << Files{{"a.txt", "abc"}, {"a.txt.pellwick-blockmap", otherMap}}
        << QStringList{"blockmap a.txt"} << false;
    QTest::newRow("block map of another file, sha256 listed")
        << fileWithMap(otherMap) << Files{{"a.txt", "abc"}, {"a.txt.pellwick-blockmap", otherMap}}
        << QStringList{"blockmap a.txt"} << false;
    QTest::newRow("block map not read when the file differs")
        << fileWithMap(map) << Files{{"a.txt", "abd"}} << QStringList{"differs a.txt"} << false;
    // A listed Pellwick_new.exe is satisfied by a Pellwick.exe with the same digest. With other
    // content, as in the next row, the listed name is reported as missing, not the running one as
    // different.
    QTest::newRow("launcher image, running the published one")
        << file("Pellwick_new.exe") << Files{{"Pellwick.exe", "abc"}} << QStringList() << true;
    QTest::newRow("launcher image, running an older one")
        << file("Pellwick_new.exe") << Files{{"Pellwick.exe", "old"}} << QStringList{"missing Pellwick_new.exe"} << false;
}

void tst_FolderCheck::differences()
{
    QFETCH(QString, manifest);
    QFETCH(Files, local);
    QFETCH(QStringList, expected);
    QFETCH(bool, matches);

    QTemporaryDir dir;
    for (auto it = local.constBegin(); it != local.constEnd(); ++it) {
        if (it.key().endsWith(QLatin1Char('/')))
            QVERIFY(QDir(dir.path()).mkpath(it.key()));
        else
            QVERIFY(TestUtil::writeFile(dir.filePath(it.key()), it.value()));
    }
    // In the game folder, where the launcher keeps it: never an extra file.
    QVERIFY(TestUtil::writeFile(dir.filePath("version.xml"),
                                "<FolderProperties FolderName=\".\">" + manifest.toUtf8() + "</FolderProperties>"));

    const FolderCheck check = checkGameFolder(dir.path(), dir.filePath("version.xml"));
    // Asked first, since an unread manifest could also leave the list of differences empty and
    // pass for a match.
    QVERIFY(check.manifestRead);
    QStringList found;
    for (const FolderDifference &d : check.differences)
        found << FolderDifference::kindName(d.kind) + QLatin1Char(' ') + d.path;
    // The lists are compared in order, so the order in which differences are reported is part of
    // what is tested.
    QCOMPARE(found, expected);
    // The verdict is separate from the list: extra and skipped entries leave it true, while
    // missing, differs, unreadable and blockmap make it false.
    QCOMPARE(check.matches(), matches);
}

// What the operator is told about a file that differs, by which digest differs.
void tst_FolderCheck::digestNotes_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("note"); // a part of the note; empty: no note

    // left(32) cuts a well-formed md5 from the same zeros, so rows using it have wrong digests
    // rather than malformed ones.
    const QString zeros(64, QLatin1Char('0'));
    QTest::newRow("content changed, no sha256") << file("a.txt", zeros.left(32)) << QString();
    QTest::newRow("content changed, sha256 listed") << file("a.txt", zeros.left(32), zeros) << QString();
    QTest::newRow("md5 matches, sha256 differs") << file("a.txt", Abc, zeros) << "the sha256 does not";
    QTest::newRow("md5 matches, sha256 malformed") << file("a.txt", Abc, "abc") << "not 64 hexadecimal";
    QTest::newRow("md5 malformed") << file("a.txt", "ABC", AbcSha256) << "not 32 hexadecimal";
}

void tst_FolderCheck::digestNotes()
{
    QFETCH(QString, entry);
    QFETCH(QString, note);

    QTemporaryDir dir;
    QVERIFY(TestUtil::writeFile(dir.filePath("a.txt"), "abc"));
    QVERIFY(TestUtil::writeFile(dir.filePath("version.xml"),
                                "<FolderProperties FolderName=\".\">" + entry.toUtf8() + "</FolderProperties>"));
    const FolderCheck check = checkGameFolder(dir.path(), dir.filePath("version.xml"));
    QCOMPARE(check.differences.size(), 1);
    QCOMPARE(check.differences.at(0).kind, FolderDifference::Differs);
    // contains() is true for an empty string, so the rows without a note need an exact comparison.
    if (note.isEmpty())
        QCOMPARE(check.differences.at(0).note, QString());
    else
        QVERIFY2(check.differences.at(0).note.contains(note), qPrintable(check.differences.at(0).note));
}

void tst_FolderCheck::unreadableManifest()
{
    QTemporaryDir dir;
    QVERIFY(!checkGameFolder(dir.path(), dir.filePath("version.xml")).manifestRead);
    QVERIFY(TestUtil::writeFile(dir.filePath("version.xml"), "<FolderProperties>"));
    QVERIFY(!checkGameFolder(dir.path(), dir.filePath("version.xml")).manifestRead);
}

// A FIFO where a listed file goes would keep a read waiting for a writer for ever; the launcher
// never reads it and fetches the file in its place, and the check says so.
void tst_FolderCheck::fifoIsNotOpened()
{
#ifdef Q_OS_WIN
    QSKIP("no FIFOs on Windows");
#else
    QTemporaryDir dir;
    QVERIFY(mkfifo(QFile::encodeName(dir.filePath("a.txt")).constData(), 0600) == 0);
    QVERIFY(TestUtil::writeFile(dir.filePath("version.xml"), "<FolderProperties FolderName=\".\">" + file("a.txt").toUtf8()
                                                                 + "</FolderProperties>"));
    const FolderCheck check = checkGameFolder(dir.path(), dir.filePath("version.xml"));
    QCOMPARE(check.differences.size(), 1);
    QCOMPARE(check.differences.at(0).kind, FolderDifference::Unreadable);
    QVERIFY2(check.differences.at(0).note.contains("not a regular file"), qPrintable(check.differences.at(0).note));
    QVERIFY(!check.matches());
#endif
}

QTEST_GUILESS_MAIN(tst_FolderCheck)
#include "tst_foldercheck.moc"
