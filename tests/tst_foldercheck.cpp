#include "core/publish/foldercheck.h"
#include "support/testutil.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using Files = QMap<QString, QByteArray>; // path -> content; a path ending in "/" is a folder

static const char Abc[] = "900150983cd24fb0d6963f7d28e17f72"; // md5 of "abc"

class tst_FolderCheck : public QObject
{
    Q_OBJECT

private slots:
    void differences_data();
    void differences();
    void unreadableManifest();
};

static QString file(const QString &name, const QString &md5 = QLatin1String(Abc))
{
    return QStringLiteral("<FileProperties FileName=\"%1\" md5=\"%2\" Size=\"3\"/>").arg(name, md5);
}

static QString folder(const QString &name, const QString &body)
{
    return QStringLiteral("<FolderProperties FolderName=\"%1\">%2</FolderProperties>").arg(name, body);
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
    QTest::newRow("upper-case md5 never matches") << file("a.txt", QString::fromLatin1(Abc).toUpper()) << abc
                                                  << QStringList{"differs a.txt"} << false;
    QTest::newRow("folder in place of a file") << file("a.txt") << Files{{"a.txt/", ""}}
                                               << QStringList{"unreadable a.txt"} << false;
    QTest::newRow("extra, and the launcher's own files are not")
        << file("a.txt") << Files{{"a.txt", "abc"}, {"notes.txt", ""}, {"Pellwick.exe", ""}, {"Pellwick_old.exe", ""}}
        << QStringList{"extra notes.txt"} << true;
    QTest::newRow("no md5, present") << file("a.txt", QString()) << abc << QStringList{"skipped a.txt"} << true;
    QTest::newRow("no md5, absent") << file("a.txt", QString()) << Files() << QStringList{"missing a.txt"} << false;
#ifndef Q_OS_WIN // a Windows folder cannot hold it
    QTest::newRow("not a name on Windows") << file("CON.txt") << Files{{"CON.txt", "abc"}}
                                           << QStringList{"skipped CON.txt"} << true;
#endif
    QTest::newRow("outside the folder") << folder("..", file("a.txt")) << Files() << QStringList{"skipped "} << true;
    QTest::newRow("listed twice") << file("a.txt") + file("a.txt") << Files() << QStringList{"missing a.txt"} << false;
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
    QVERIFY(check.manifestRead);
    QStringList found;
    for (const FolderDifference &d : check.differences)
        found << FolderDifference::kindName(d.kind) + QLatin1Char(' ') + d.path;
    QCOMPARE(found, expected);
    QCOMPARE(check.matches(), matches);
}

void tst_FolderCheck::unreadableManifest()
{
    QTemporaryDir dir;
    QVERIFY(!checkGameFolder(dir.path(), dir.filePath("version.xml")).manifestRead);
    QVERIFY(TestUtil::writeFile(dir.filePath("version.xml"), "<FolderProperties>"));
    QVERIFY(!checkGameFolder(dir.path(), dir.filePath("version.xml")).manifestRead);
}

QTEST_GUILESS_MAIN(tst_FolderCheck)
#include "tst_foldercheck.moc"
