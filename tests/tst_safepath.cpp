/*
 * Tests which manifest paths may be used inside the game folder, and when two paths count as one
 * file. The rule set is an argument of isSafeGamePath, so the POSIX and the Windows answers are
 * both checked on every system. Only the native rules and the native path key depend on the build.
 * The tests work on strings alone and touch no files.
 */
#include "core/platform/pathkey.h"
#include "core/manifest/safepath.h"

#include <QtTest>

class tst_SafePath : public QObject
{
    Q_OBJECT

private slots:
    void rules_data();
    void rules();
    void nativeRulesFollowTheBuild();
    void windowsPathKey_data();
    void windowsPathKey();
};

// Each row gives the expected answer under both rule sets. The Windows rules are the stricter
// ones: no row is refused under POSIX and accepted under Windows.
void tst_SafePath::rules_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("posix");
    QTest::addColumn<bool>("windows");

    // Plain names stay inside under both rules.
    QTest::newRow("nested") << "a/b/c.txt" << true << true;
    QTest::newRow("data file") << "Data/zeph.ini" << true << true;
    QTest::newRow("launcher") << "Pellwick_new.exe" << true << true;
    // Two dots are refused only as a whole component, not as part of a name.
    QTest::newRow("dots inside") << "file..name" << true << true;
    QTest::newRow("leading dot") << ".hidden" << true << true;
    QTest::newRow("spaces") << "My Folder/a file.txt" << true << true;
    QTest::newRow("vietnamese") << QStringLiteral("Dữ liệu/Tiếng Việt.txt") << true << true;
    QTest::newRow("backslash folder") << "Data\\x.dat" << true << true;
    // Device names count only as the whole name before the extension: "console" and "CONFIG"
    // merely begin with "CON".
    QTest::newRow("device word inside") << "console/CONFIG.SYS" << true << true;
    // The reserved port names have a single digit, so COM10 is a plain name while COM1 below is
    // refused.
    QTest::newRow("COM10") << "COM10" << true << true;

    // Leaves the folder, or names no file, on every system.
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("absolute") << "/etc/passwd" << false << false;
    QTest::newRow("absolute backslash") << "\\Windows\\x" << false << false;
    QTest::newRow("dotdot") << ".." << false << false;
    // One step down and two up ends one folder above the start, although the path begins with a
    // harmless name.
    QTest::newRow("dotdot deep") << "a/../../x" << false << false;
    // Refused under the POSIX rules too, where a backslash is an ordinary character: both rule
    // sets treat it as a separator.
    QTest::newRow("dotdot backslash") << "..\\x" << false << false;
    QTest::newRow("dotdot mixed") << "a\\..\\..\\x" << false << false;
    // Has no slash at all, but on Windows it means x in the current folder of drive C, not a file
    // in the game folder.
    QTest::newRow("drive relative") << "C:x" << false << false;
    QTest::newRow("drive absolute") << "C:/x" << false << false;
    QTest::newRow("drive backslash") << "c:\\x" << false << false;
    QTest::newRow("unc backslash") << "\\\\server\\share\\x" << false << false;
    QTest::newRow("unc slash") << "//server/share" << false << false;
    QTest::newRow("device namespace") << "\\\\?\\C:\\x" << false << false;
    // On NTFS the part after the colon names a second data stream of Pellwick.exe, so writing it
    // would touch that file.
    QTest::newRow("stream") << "Pellwick.exe:evil" << false << false;
    // The length 3 is given because fromUtf16 would otherwise stop at the null character and test
    // just "a".
    QTest::newRow("nul char") << QString::fromUtf16(u"a\u0000b", 3) << false << false;
    QTest::newRow("newline") << "a\nb" << false << false;
    QTest::newRow("delete char") << "a\x7f" << false << false;
    QTest::newRow("folder only") << "a/" << false << false;
    QTest::newRow("empty component") << "a//b" << false << false;
    QTest::newRow("dot component") << "a/./b" << false << false;
    QTest::newRow("dot alone") << "." << false << false;
    // Not valid Unicode: every conversion to a file name makes another name of it.
    QTest::newRow("lone high surrogate") << QString::fromUtf16(u"Pellwick.exe\xD800") << false << false;
    QTest::newRow("lone low surrogate") << QString::fromUtf16(u".pellwick-digests\xDFFF") << false << false;
    // Both halves are present but in the wrong order, so counting them is not enough.
    QTest::newRow("low before high") << QString::fromUtf16(u"a\xDC00\xD800.txt") << false << false;
    // The same kind of units in the right order, high then low, form one valid character and must
    // pass.
    QTest::newRow("surrogate pair") << QString::fromUtf16(u"a\xD83D\xDE00.txt") << true << true;

    // Harmless on POSIX, but Windows opens a device or strips the name to another one.
    QTest::newRow("CON") << "CON" << true << false;
    QTest::newRow("nul.txt") << "nul.txt" << true << false;
    QTest::newRow("COM1") << "COM1" << true << false;
    QTest::newRow("lpt9.log") << "lpt9.log" << true << false;
    // The device name is a folder here, so every component has to be looked at and not just the
    // last.
    QTest::newRow("device folder") << "aux/x.txt" << true << false;
    // The blank before the extension does not hide the device, and neither does the mixed letter
    // case.
    QTest::newRow("device blank ext") << "Prn .txt" << true << false;
    // Leading blanks before a device name: refused as the device some Windows APIs make of it.
    QTest::newRow("blank before CON") << " CON" << true << false;
    QTest::newRow("blanks before nul.txt") << "Data/  nul.txt" << true << false;
    // The 8.3 alias of a long name opens that name: perhaps one of the launcher's own files.
    QTest::newRow("short name of the launcher") << "PELLWI~1.EXE" << true << false;
    QTest::newRow("short name of a folder") << "PELLWI~1/x.txt" << true << false;
    QTest::newRow("short name, no extension") << "A~12" << true << false;
    // Short aliases end their base with the tilde and number; here more letters follow, so it is
    // an ordinary name.
    QTest::newRow("tilde in a long name") << "My~1file.txt" << true << true;
    // "Version~2" has 9 characters where an 8.3 base has at most 8, so it cannot be an alias. The
    // next row does the same with a 4-letter extension.
    QTest::newRow("tilde and number, base too long for 8.3") << "Version~2.xml" << true << true;
    QTest::newRow("tilde and number, extension too long for 8.3") << "GAME~1.pak2" << true << true;
    QTest::newRow("tilde without a number") << "a~.txt" << true << true;
    // Windows also reserves the port names written with a superscript digit, here U+00B9.
    QTest::newRow("COM superscript") << QStringLiteral("COM\u00B9") << true << false;
    QTest::newRow("CONOUT$") << "conout$" << true << false;
    // Not the parent folder, so POSIX takes it as a name, but Windows strips trailing dots and
    // nothing would be left.
    QTest::newRow("three dots") << "..." << true << false;
    QTest::newRow("trailing dot") << "Pellwick.exe." << true << false;
    // The trailing blank is on the folder, so this rule too holds for each component.
    QTest::newRow("trailing blank") << "a /x" << true << false;
    QTest::newRow("wildcard") << "a*.txt" << true << false;
    QTest::newRow("pipe") << "a|b" << true << false;
}

void tst_SafePath::rules()
{
    QFETCH(QString, path);
    QFETCH(bool, posix);
    QFETCH(bool, windows);
    QCOMPARE(isSafeGamePath(path, PathRules::Posix), posix);
    QCOMPARE(isSafeGamePath(path, PathRules::Windows), windows);
}

void tst_SafePath::nativeRulesFollowTheBuild()
{
#ifdef Q_OS_WIN
    QCOMPARE(nativePathRules(), PathRules::Windows);
#else
    QCOMPARE(nativePathRules(), PathRules::Posix);
#endif
    // Called without a rule set, isSafeGamePath must use the build's own. "nul.txt" shows which
    // one it took, being refused under the Windows rules only.
    QCOMPARE(isSafeGamePath(QStringLiteral("nul.txt")), nativePathRules() == PathRules::Posix);
}

// Two listed paths Windows takes for one file have one key, and share one transfer there.
void tst_SafePath::windowsPathKey_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("letter case") << "Data/Item.PAK" << "data/item.pak" << true;
    // Separator and letter case differ at once, so both must be evened out in the same key.
    QTest::newRow("separators") << "Data\\a.pak" << "DATA/A.pak" << true;
    QTest::newRow("vietnamese letter case") << QStringLiteral("Dữ Liệu/Ảnh.png") << QStringLiteral("dữ liệu/ảnh.png") << true;
    QTest::newRow("other names") << "Data/a.pak" << "Data/b.pak" << false;
    // NTFS upcases unit by unit: "ß" is no "SS" there.
    QTest::newRow("sharp s is no SS") << QStringLiteral("stra\u00DFe") << "STRASSE" << false;
}

void tst_SafePath::windowsPathKey()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    // Only the equality of the keys is tested, which leaves their form free to change.
    QCOMPARE(Platform::windowsPathKey(a) == Platform::windowsPathKey(b), same);
    // The key this build uses: Windows' own there, the path itself elsewhere.
    const bool native = nativePathRules() == PathRules::Windows ? same : a == b;
    // The two paths are spelled differently in every row, so on a build with POSIX rules all rows
    // expect different keys.
    QCOMPARE(Platform::pathKey(a) == Platform::pathKey(b), native);
}

QTEST_GUILESS_MAIN(tst_SafePath)
#include "tst_safepath.moc"
