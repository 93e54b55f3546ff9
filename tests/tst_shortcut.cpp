/*
 * Checks that writing a shortcut gives a link which starts its target inside the game folder,
 * takes the place of a file or symlink already at its path, and reports failure when the path is
 * blocked. The tests build a fake game folder under one temporary directory, call
 * Platform::writeShortcut() and, where it should succeed, pass the link to runShortcut(). That
 * returns the same text on every platform, the working folder on the first line and one argument
 * on each line after it, so the expectations are written once. init() has to clear the desktop
 * path before each row, because the tests count on it being absent.
 */
#include "core/platform/shortcut.h"

#include "support/testutil.h"
#ifdef Q_OS_WIN
#include "support/shelllink.h"
#endif

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// On Windows the shortcut is a shell link, read back through the shell. Elsewhere the
// stand-in is a script; these tests run it and look at what the target saw.
class TestShortcut : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void startsTargetInGameFolder_data();
    void startsTargetInGameFolder();
    void replacesExistingFile_data();
    void replacesExistingFile();
    void failsWhenLinkCannotBeWritten_data();
    void failsWhenLinkCannotBeWritten();

private:
    QString makeGameFolder(const QString &name);
    QByteArray runShortcut(const QString &linkPath, const QStringList &arguments);

    // Shared by all rows: init() clears only the desktop below it, so a game folder of one test is
    // still there in the next.
    QTemporaryDir dir;
    QString desktop;
};

void TestShortcut::init()
{
    QVERIFY(dir.isValid());
    desktop = dir.filePath(QStringLiteral("Desktop"));
    // A test leaves either a folder or, when blocked, a plain file under this name; one of the two
    // calls removes it.
    QDir(desktop).removeRecursively();
    QFile::remove(desktop);
}

// A fake launcher that records its working folder and arguments in $SHORTCUT_OUT.
QString TestShortcut::makeGameFolder(const QString &name)
{
    const QString folder = dir.filePath(name);
    const QString exe = folder + QStringLiteral("/Pellwick.exe");
    // The first write truncates the output, the loop appends. "for a" without a list walks the
    // arguments, quoted, so that each gives one line and spaces survive. A failed write returns an
    // empty path, which the callers can test.
    if (!TestUtil::writeFile(exe, "#!/bin/sh\npwd > \"$SHORTCUT_OUT\"\nfor a; do printf '%s\\n' \"$a\"; done >> \"$SHORTCUT_OUT\"\n"))
        return QString();
    QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner);
    return folder;
}

QByteArray TestShortcut::runShortcut(const QString &linkPath, const QStringList &arguments)
{
#ifdef Q_OS_WIN
    // A link starts its target in its working folder; what the target would see is read from
    // the link itself, arguments given at the start included.
    const TestUtil::ShellLink link = TestUtil::readShellLink(linkPath);
    // A mismatch returns an empty array, which no expected text equals, and the warning tells
    // which part was off.
    if (!link.valid || QDir(link.workingFolder).absoluteFilePath(QStringLiteral("Pellwick.exe")) != link.target
        || !QFileInfo(link.target).isFile()) {
        qWarning() << "link" << link.valid << "target" << link.target << "working folder" << link.workingFolder;
        return QByteArray();
    }
    QByteArray seen = QFile::encodeName(QDir(link.workingFolder).canonicalPath()) + '\n';
    for (const QString &argument : arguments)
        seen += argument.toUtf8() + '\n';
    return seen;
#endif
    const QString out = dir.filePath(QStringLiteral("out.txt"));
    // Without this a shortcut that never reaches the target could pass on the output of an earlier
    // run.
    QFile::remove(out);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SHORTCUT_OUT"), out);
    process.setProcessEnvironment(env);
    // Starts away from the game folder, so that the folder the target reports can only come from
    // the shortcut.
    process.setWorkingDirectory(QDir::rootPath());
    process.start(linkPath, arguments);
    if (!process.waitForFinished() || process.exitCode() != 0)
        return QByteArray();
    return TestUtil::readFile(out);
}

void TestShortcut::startsTargetInGameFolder_data()
{
    QTest::addColumn<QString>("folderName");

    QTest::newRow("plain") << "Varnholt";
    QTest::newRow("spaces") << "Program Files/Varn holt";
    QTest::newRow("single quote") << "Player's game";
#ifdef Q_OS_WIN
    // A separate row, as Windows file names cannot hold the double quote or the backslash of the
    // other one.
    QTest::newRow("shell characters") << "%PATH% `id` ^ ; & !x!";
#else
    QTest::newRow("shell characters") << "$HOME `id` \"x\" \\ ; &";
#endif
    QTest::newRow("non-ASCII") << "Trò chơi";
}

void TestShortcut::startsTargetInGameFolder()
{
    QFETCH(QString, folderName);
#ifdef Q_OS_WIN
    // Wine's shell links keep paths in the ANSI code page; Windows' own keep them whole.
    if (QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software\\Wine"), QSettings::NativeFormat).childGroups().size() > 0
        && folderName.toLatin1() != folderName.toLocal8Bit())
        QSKIP("wine's shell links lose names outside the ANSI code page");
#endif
    const QString game = makeGameFolder(folderName);
    QVERIFY(!game.isEmpty());
    const QString link = desktop + QStringLiteral("/Varnholt.lnk");
    // Checks the starting point: writeShortcut() has to create the desktop folder itself.
    QVERIFY(!QFileInfo::exists(desktop));

    QVERIFY(Platform::writeShortcut(link, game, QStringLiteral("Pellwick.exe")));

    QVERIFY(QFileInfo(desktop).isDir());
#ifndef Q_OS_WIN
    // Qt also reports bits for the current user; the mask drops them and leaves owner, group and
    // others to compare with mode 0755.
    const QFileDevice::Permissions all = QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
            | QFileDevice::ExeOther;
    QCOMPARE(QFile::permissions(link) & all,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                     | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                     | QFileDevice::ExeOther);
#endif

    // Two arguments that must pass unchanged: a space must not split the first, nor "$x" expand to
    // a variable's value.
    const QByteArray seen = runShortcut(link, {QStringLiteral("a b"), QStringLiteral("$x")});
    const QByteArray expected = QFile::encodeName(QDir(game).canonicalPath()) + "\na b\n$x\n";
    QCOMPARE(seen, expected);
}

void TestShortcut::replacesExistingFile_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("stale file") << "file";
    QTest::newRow("read-only file") << "read-only";
#ifndef Q_OS_WIN
    QTest::newRow("dangling symlink") << "dangling";
    QTest::newRow("symlink to a file") << "symlink";
#endif
}

void TestShortcut::replacesExistingFile()
{
    QFETCH(QString, kind);
    const QString game = makeGameFolder(QStringLiteral("Game"));
    const QString link = desktop + QStringLiteral("/Varnholt.lnk");
    const QString other = dir.filePath(QStringLiteral("other.txt"));
    QVERIFY(TestUtil::writeFile(other, "keep me"));
    // init() removed the desktop, and the symlinks below need an existing folder to be made in.
    QVERIFY(QDir().mkpath(desktop));

    if (kind == QLatin1String("file") || kind == QLatin1String("read-only"))
        QVERIFY(TestUtil::writeFile(link, "stale"));
    if (kind == QLatin1String("read-only"))
        QVERIFY(QFile::setPermissions(link, QFileDevice::ReadOwner));
    // Writing through this link would create "gone", which is checked for below; through the next
    // one it would overwrite "other.txt".
    if (kind == QLatin1String("dangling"))
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), link));
    if (kind == QLatin1String("symlink"))
        QVERIFY(QFile::link(other, link));

    QVERIFY(Platform::writeShortcut(link, game, QStringLiteral("Pellwick.exe")));

#ifndef Q_OS_WIN
    // (Qt calls every .lnk file a symbolic link on Windows.)
    QVERIFY(!QFileInfo(link).isSymLink());
#endif
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("gone"))));
    QCOMPARE(TestUtil::readFile(other), QByteArray("keep me"));
    QCOMPARE(runShortcut(link, {}), QFile::encodeName(QDir(game).canonicalPath()) + '\n');
    // Hidden files are listed too, so a temporary file left by the replacement would show.
    QCOMPARE(QDir(desktop).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral("Varnholt.lnk")});
}

void TestShortcut::failsWhenLinkCannotBeWritten_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<QString>("linkPath");

    QTest::newRow("desktop is a file") << "Desktop" << "Desktop/Varnholt.lnk";
    QTest::newRow("parent of desktop is a file") << "Desktop" << "Desktop/Sub/Varnholt.lnk";
    // The trailing slash makes the test create a folder here instead of a file.
    QTest::newRow("link path is a folder") << "Desktop/Varnholt.lnk/" << "Desktop/Varnholt.lnk";
}

void TestShortcut::failsWhenLinkCannotBeWritten()
{
    QFETCH(QString, blocker);
    QFETCH(QString, linkPath);
    const QString game = makeGameFolder(QStringLiteral("Game"));
    if (blocker.endsWith(QLatin1Char('/')))
        QVERIFY(QDir().mkpath(dir.filePath(blocker)));
    else
        QVERIFY(TestUtil::writeFile(dir.filePath(blocker), "not a folder"));

    // The listing below leaves out the blocking folder, as QDir::Files names files only, but would
    // show a stray file beside it.
    QVERIFY(!Platform::writeShortcut(dir.filePath(linkPath), game, QStringLiteral("Pellwick.exe")));

    // Nothing is left behind beside the blocker.
    QCOMPARE(QDir(desktop).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
}

QTEST_GUILESS_MAIN(TestShortcut)
#include "tst_shortcut.moc"
