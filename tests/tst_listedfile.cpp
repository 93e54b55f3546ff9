/*
 * Tests the three steps that decide what happens to one file of the manifest. placeOf() judges the
 * listed path alone, decide() looks at what is on disk and names the action and the file to
 * digest, and fetches() turns that action and the finished digest into yes or no. The steps are
 * tested apart, so a row for decide() never depends on a digest being computed. The decision rows
 * run on a real temporary folder, because files, folders and special files in the listed place
 * lead to different actions.
 */
#include "core/manifest/listedfile.h"
#include "support/testutil.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

using Files = QMap<QString, QByteArray>; // path -> content; a path ending in "/" is a folder

// The rows pass this as the listed digest; local files holding "abd" differ from it, though their
// size is the same.
static const char AbcMd5[] = "900150983cd24fb0d6963f7d28e17f72"; // of "abc"

// QFETCH and addColumn carry values in a QVariant, which needs these types declared to the
// meta-type system.
Q_DECLARE_METATYPE(ListedFile::Place)
Q_DECLARE_METATYPE(ListedFile::Action)
Q_DECLARE_METATYPE(PathRules)

// The decision the check pass acts on and the operators' check reports, row by row.
class tst_ListedFile : public QObject
{
    Q_OBJECT

private slots:
    void place_data();
    void place();
    void decision_data();
    void decision();
    void fetches_data();
    void fetches();
    void specialFileIsReplacedUnread();
};

// Splits at the last slash, which stays with the folder: "Data/a.pak" becomes "Data/" and "a.pak".
// Without a slash lastIndexOf() gives -1, so the folder is empty and the name is the whole path.
static ManifestFile listed(const QString &path, const QString &md5 = QLatin1String(AbcMd5))
{
    ManifestFile f;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    f.dir = path.left(slash + 1);
    f.file = path.mid(slash + 1);
    f.md5 = md5;
    return f;
}

void tst_ListedFile::place_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<PathRules>("rules");
    QTest::addColumn<ListedFile::Place>("expected");

    using P = ListedFile::Place;
    QTest::newRow("a game file") << "Data/a.pak" << PathRules::Windows << P::Inside;
    QTest::newRow("up and out") << "../a.pak" << PathRules::Posix << P::Outside;
    QTest::newRow("nameless folder") << "/a.pak" << PathRules::Posix << P::Outside;
    QTest::newRow("a device on Windows") << "CON.txt" << PathRules::Windows << P::Outside;
    QTest::newRow("a device name elsewhere") << "CON.txt" << PathRules::Posix << P::Inside;
    // The launcher's name is reserved at the top of the game folder only, as the row for
    // "Data/Pellwick.exe" shows, while the part-file suffix is reserved at any depth.
    QTest::newRow("the running launcher") << "Pellwick.exe" << PathRules::Windows << P::OwnName;
    QTest::newRow("a part file, deep down") << "Data/b.pak.pellwick-part" << PathRules::Windows << P::OwnName;
    QTest::newRow("the launcher's name deeper down") << "Data/Pellwick.exe" << PathRules::Windows << P::Inside;
    // When both apply, being outside the game folder wins over being an own name.
    QTest::newRow("own name outside") << "../Pellwick.exe" << PathRules::Windows << P::Outside;
}

void tst_ListedFile::place()
{
    QFETCH(QString, path);
    QFETCH(PathRules, rules);
    QFETCH(ListedFile::Place, expected);
    QCOMPARE(ListedFile::placeOf(listed(path), rules), expected);
}

void tst_ListedFile::decision_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("md5");
    QTest::addColumn<Files>("local");
    QTest::addColumn<ListedFile::Action>("expected");
    QTest::addColumn<QString>("digested"); // relative to the game folder; empty: nothing

    using A = ListedFile::Action;
    const QString abc = QLatin1String(AbcMd5);
    QTest::newRow("absent") << "Data/a.pak" << abc << Files() << A::Fetch << QString();
    QTest::newRow("absent, no md5") << "a.pak" << QString() << Files() << A::Fetch << QString();
    // The content differs from the listed digest, but the action is still conditional: decide()
    // only names what to digest and leaves the comparison to fetches().
    QTest::newRow("present") << "Data/a.pak" << abc << Files{{"Data/a.pak", "abd"}} << A::FetchIfChanged << "Data/a.pak";
    QTest::newRow("present, no md5") << "a.pak" << QString() << Files{{"a.pak", "abd"}} << A::Skip << QString();
    // An empty folder can give way to the file. One that holds files, as in the row "a folder with
    // files in its place", blocks it instead, so nobody's files are removed.
    QTest::newRow("an empty folder in its place") << "a.pak" << abc << Files{{"a.pak/", ""}} << A::Replace << QString();
    QTest::newRow("an empty folder, no md5") << "a.pak" << QString() << Files{{"a.pak/", ""}} << A::Replace << QString();
    QTest::newRow("a folder with files in its place")
        << "a.pak" << abc << Files{{"a.pak/x", "1"}} << A::Blocked << QString();
    // With no Pellwick_new.exe on disk the running Pellwick.exe is digested in its place; if that
    // already is the published image, no download is needed.
    QTest::newRow("launcher image absent") << "Pellwick_new.exe" << abc << Files{{"Pellwick.exe", "abc"}}
                                           << A::FetchIfNotSame << "Pellwick.exe";
    QTest::newRow("launcher image present") << "Pellwick_new.exe" << abc << Files{{"Pellwick_new.exe", "abc"}}
                                            << A::FetchIfChanged << "Pellwick_new.exe";
    QTest::newRow("launcher's name deeper down, absent") << "Data/Pellwick_new.exe" << abc << Files() << A::Fetch
                                                          << QString();
}

void tst_ListedFile::decision()
{
    QFETCH(QString, path);
    QFETCH(QString, md5);
    QFETCH(Files, local);
    QFETCH(ListedFile::Action, expected);
    QFETCH(QString, digested);

    QTemporaryDir tmp;
    const QString root = tmp.path();
    // Rows such as "Data/a.pak" rely on writeFile() to make the parent folder, since nothing else
    // here does.
    for (auto it = local.constBegin(); it != local.constEnd(); ++it) {
        if (it.key().endsWith(QLatin1Char('/')))
            QVERIFY(QDir(root).mkpath(it.key()));
        else
            QVERIFY(TestUtil::writeFile(root + QLatin1Char('/') + it.key(), it.value()));
    }
    const ListedFile::Decision d = ListedFile::decide(listed(path, md5), root);
    QCOMPARE(d.action, expected);
    QCOMPARE(d.digested, digested.isEmpty() ? QString() : root + QLatin1Char('/') + digested);
    // The size belongs to the digested file, not to the listed one: 3 for "abd", and 0 when
    // nothing is to be digested.
    QCOMPARE(d.digestedSize, digested.isEmpty() ? qint64(0) : qint64(local.value(digested).size()));
}

void tst_ListedFile::fetches_data()
{
    QTest::addColumn<ListedFile::Action>("action");
    QTest::addColumn<QString>("digest");
    QTest::addColumn<bool>("expected");

    using A = ListedFile::Action;
    const QString abc = QLatin1String(AbcMd5);
    const QString other = QString(32, QLatin1Char('0'));
    QTest::newRow("skipped") << A::Skip << QString() << false;
    QTest::newRow("blocked") << A::Blocked << QString() << false;
    QTest::newRow("absent") << A::Fetch << QString() << true;
    QTest::newRow("replaced") << A::Replace << QString() << true;
    QTest::newRow("changed") << A::FetchIfChanged << other << true;
    QTest::newRow("unchanged") << A::FetchIfChanged << abc << false;
    QTest::newRow("unchanged, other letter case") << A::FetchIfChanged << abc.toUpper() << false;
    // An empty digest means opposite things by action: a present file that could not be read is
    // left alone, while a launcher that could not be digested counts as different and is fetched.
    QTest::newRow("unreadable: left alone") << A::FetchIfChanged << QString() << false;
    QTest::newRow("running the published launcher") << A::FetchIfNotSame << abc << false;
    QTest::newRow("running another launcher") << A::FetchIfNotSame << other << true;
    QTest::newRow("no running launcher") << A::FetchIfNotSame << QString() << true;
}

void tst_ListedFile::fetches()
{
    QFETCH(ListedFile::Action, action);
    QFETCH(QString, digest);
    QFETCH(bool, expected);
    QCOMPARE(ListedFile::fetches(action, digest, QLatin1String(AbcMd5)), expected);
}

// Opening a FIFO would wait for a writer for ever: it is never opened, and the file is fetched
// in its place.
void tst_ListedFile::specialFileIsReplacedUnread()
{
#ifdef Q_OS_WIN
    QSKIP("no FIFOs on Windows");
#else
    QTemporaryDir tmp;
    // Mode 0600 lets the test's user open the FIFO, so a decision that did try to read it would
    // hang here and not fail with a permission error.
    QVERIFY(mkfifo(QFile::encodeName(tmp.filePath(QStringLiteral("a.pak"))).constData(), 0600) == 0);
    const ListedFile::Decision d = ListedFile::decide(listed(QStringLiteral("a.pak")), tmp.path());
    QCOMPARE(d.action, ListedFile::Action::Replace);
    QCOMPARE(d.digested, QString());
#endif
}

QTEST_GUILESS_MAIN(tst_ListedFile)
#include "tst_listedfile.moc"
