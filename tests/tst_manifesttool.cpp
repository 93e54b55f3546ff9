#include "support/testutil.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The command line of pellwick-manifest: what operators and scripts see of it.
class tst_ManifestTool : public QObject
{
    Q_OBJECT

private slots:
    void exitCodes();
};

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

static Run tool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(PELLWICK_MANIFEST_TOOL), args);
    Run r;
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

void tst_ManifestTool::exitCodes()
{
    QTemporaryDir dir;
    const QString game = dir.filePath("game");
    QVERIFY(TestUtil::writeFile(game + "/Data/a.txt", "a"));

    const Run toStdout = tool({"publish", game, "-o", "-"});
    QCOMPARE(toStdout.exitCode, 0);
    QVERIFY(toStdout.out.contains("FileName=\"a.txt\""));
    QCOMPARE(tool({"publish", game}).exitCode, 0);
    QCOMPARE(TestUtil::readFile(game + "/version.xml"), toStdout.out);
    QCOMPARE(tool({"publish", game}).exitCode, 0); // the manifest in place is not listed
    QCOMPARE(TestUtil::readFile(game + "/version.xml"), toStdout.out);

    QCOMPARE(tool({"check", game}).exitCode, 0);
    QVERIFY(TestUtil::writeFile(game + "/Data/a.txt", "changed"));
    const Run differs = tool({"check", game, game + "/version.xml"});
    QCOMPARE(differs.exitCode, 1);
    QCOMPARE(differs.out.simplified(), QByteArray("differs Data/a.txt"));

#ifndef Q_OS_WIN // a Windows folder cannot hold a name the tool refuses
    QVERIFY(TestUtil::writeFile(game + "/CON.txt", ""));
    const Run refused = tool({"publish", game, "-o", dir.filePath("out.xml")});
    QCOMPARE(refused.exitCode, 2);
    QVERIFY(refused.err.contains("CON.txt"));
    QVERIFY(!QFile::exists(dir.filePath("out.xml")));
#endif

    QCOMPARE(tool({"check", game, dir.filePath("none.xml")}).exitCode, 2);
    QCOMPARE(tool({"publish"}).exitCode, 2);
    QCOMPARE(tool({"frobnicate", game}).exitCode, 2);
    QCOMPARE(tool({"check", game, "--no-such-option"}).exitCode, 2);
}

QTEST_GUILESS_MAIN(tst_ManifestTool)
#include "tst_manifesttool.moc"
