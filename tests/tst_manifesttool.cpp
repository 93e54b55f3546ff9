/*
 * Runs the pellwick-manifest executable as a child process and checks its exit codes, its output
 * and the files it leaves in a game folder. Each test builds a folder in its own temporary
 * directory, publishes it, then changes something and asks the tool to publish or check again. All
 * runs go through one helper that returns the exit code and both output streams. Steps within a
 * test build on the files left by earlier ones, so their order matters, while the tests share no
 * state with each other. The signature test is driven by a table and is skipped where libsodium or
 * minisign is absent.
 */
#include "core/release/signcrypto.h"
#include "support/minisigntool.h"
#include "support/testutil.h"

#include <QCryptographicHash>
#include <QDir>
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
    void blockMaps();
    void mirrorList();
    // Qt Test pairs this slot with signatureCheck by its _data suffix and calls it first;
    // signatureCheck then runs once per row.
    void signatureCheck_data();
    void signatureCheck();
    void staleCompressedCopy();
};

// What one run of the tool left behind. The streams are kept apart because tests expect findings
// on out and explanations on err.
struct Run
{
    // Stays -1 when the tool did not start, crashed or timed out. The tests expect only 0, 1 or 2,
    // so such a run fails the comparison.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Starts the tool with args and blocks until it ends, for at most 60 seconds. The arguments go as
// a list with no shell between, so paths with spaces need no quoting.
static Run tool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(PELLWICK_MANIFEST_TOOL), args);
    Run r;
    // A process that never started also makes waitForFinished return false. One still running
    // after the timeout is killed when p is destroyed.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Pins down the three exit codes: 0 for success, 1 when check finds a difference, 2 when the tool
// refuses the input or the command line.
void tst_ManifestTool::exitCodes()
{
    QTemporaryDir dir;
    const QString game = dir.filePath("game");
    QVERIFY(TestUtil::writeFile(game + "/Data/a.txt", "a"));

    const Run toStdout = tool({"publish", game, "-o", "-"});
    QCOMPARE(toStdout.exitCode, 0);
    QVERIFY(toStdout.out.contains("FileName=\"a.txt\""));
    // Without -o the manifest goes to version.xml inside the game folder, and must match byte for
    // byte what "-o -" printed.
    QCOMPARE(tool({"publish", game}).exitCode, 0);
    QCOMPARE(TestUtil::readFile(game + "/version.xml"), toStdout.out);
    QCOMPARE(tool({"publish", game}).exitCode, 0); // the manifest in place is not listed
    QCOMPARE(TestUtil::readFile(game + "/version.xml"), toStdout.out);

    QCOMPARE(tool({"check", game}).exitCode, 0);
    QVERIFY(TestUtil::writeFile(game + "/Data/a.txt", "changed"));
    const Run differs = tool({"check", game, game + "/version.xml"});
    QCOMPARE(differs.exitCode, 1);
    // simplified() trims the ends and folds runs of whitespace into one space, so column padding
    // and the line ending do not matter.
    QCOMPARE(differs.out.simplified(), QByteArray("differs Data/a.txt"));

#ifndef Q_OS_WIN // a Windows folder cannot hold a name the tool refuses
    QVERIFY(TestUtil::writeFile(game + "/CON.txt", ""));
    // The output goes outside the game folder, where no manifest exists yet, so a missing out.xml
    // proves that the refused run wrote nothing.
    const Run refused = tool({"publish", game, "-o", dir.filePath("out.xml")});
    QCOMPARE(refused.exitCode, 2);
    QVERIFY(refused.err.contains("CON.txt"));
    QVERIFY(!QFile::exists(dir.filePath("out.xml")));
#endif

    // The launcher's own files are refused by name, at any depth.
    QVERIFY(TestUtil::writeFile(game + "/Data/.pellwick-0f0e0d0c.lock", "1234"));
    // Where CON.txt was written above it is still in the folder and would give exit code 2 by
    // itself, so the message has to name the lock file too.
    const Run lock = tool({"publish", game, "-o", dir.filePath("out.xml")});
    QCOMPARE(lock.exitCode, 2);
    QVERIFY2(lock.err.contains("Data/.pellwick-0f0e0d0c.lock: ") && lock.err.contains("lock"), lock.err.constData());
    QVERIFY(!QFile::exists(dir.filePath("out.xml")));

    // An empty folder is no release: every launcher would refuse its manifest.
    QVERIFY(QDir().mkpath(dir.filePath("empty")));
    const Run empty = tool({"publish", dir.filePath("empty"), "-o", dir.filePath("out.xml")});
    QCOMPARE(empty.exitCode, 2);
    QVERIFY2(empty.err.contains("no file"), empty.err.constData());
    QVERIFY(!QFile::exists(dir.filePath("out.xml")));

    // Data/a.txt still differs from the published manifest, so a completed check would return 1; 2
    // shows that the comparison never took place.
    QCOMPARE(tool({"check", game, dir.filePath("none.xml")}).exitCode, 2);
    QCOMPARE(tool({"publish"}).exitCode, 2);
    QCOMPARE(tool({"frobnicate", game}).exitCode, 2);
    QCOMPARE(tool({"check", game, "--no-such-option"}).exitCode, 2);
}

// Follows a block map from publishing through damage to being switched off, then tries the limits
// of --blockmap-min.
void tst_ManifestTool::blockMaps()
{
    QTemporaryDir dir;
    const QString game = dir.filePath("game");
    QVERIFY(TestUtil::writeFile(game + "/Data/big.pak", TestUtil::randomBytes(300000, 7)));
    QVERIFY(TestUtil::writeFile(game + "/small.txt", "small"));

    // Only big.pak, with 300000 bytes, reaches the threshold of 256 * 1024 = 262144; small.txt has
    // 5 bytes and gets no map.
    const Run published = tool({"publish", game, "--blockmap-min", "256K"});
    QCOMPARE(published.exitCode, 0);
    QVERIFY2(published.err.contains("1 block maps"), published.err.constData());
    QVERIFY(QFile::exists(game + "/Data/big.pak.pellwick-blockmap"));
    QVERIFY(!QFile::exists(game + "/small.txt.pellwick-blockmap"));
    QVERIFY(TestUtil::readFile(game + "/version.xml").contains("blockmap=\""));
    const Run matches = tool({"check", game});
    QCOMPARE(matches.exitCode, 0);
    QCOMPARE(matches.out, QByteArray());

    // A map that no longer describes its file costs players a whole download: check says so.
    QByteArray map = TestUtil::readFile(game + "/Data/big.pak.pellwick-blockmap");
    // Flips the lowest bit of one byte: the map keeps its length and big.pak is untouched, so only
    // the map's content can give it away.
    map[100] = char(map.at(100) ^ 1);
    QVERIFY(TestUtil::writeFile(game + "/Data/big.pak.pellwick-blockmap", map));
    const Run wrongMap = tool({"check", game});
    QCOMPARE(wrongMap.exitCode, 1);
    QVERIFY2(wrongMap.out.startsWith("blockmap   Data/big.pak  ("), wrongMap.out.constData());
    QVERIFY2(wrongMap.err.contains("1 with a wrong block map"), wrongMap.err.constData());

    QCOMPARE(tool({"publish", game, "--blockmap-min", "off"}).exitCode, 0);
    QVERIFY(!TestUtil::readFile(game + "/version.xml").contains("blockmap="));
    QCOMPARE(tool({"check", game}).exitCode, 0); // the stale map is neither listed nor extra
    QCOMPARE(tool({"publish", game, "--blockmap-min", "lots"}).exitCode, 2);
    // Past the largest size a file can have, a threshold would wrap around to "every file".
    QCOMPARE(tool({"publish", game, "--blockmap-min", "1099511627776G"}).exitCode, 2);
    // 8589934592 is 2^33 and G multiplies by 2^30, giving 2^63, one more than a signed 64-bit size
    // can hold. The next line gives the same number without a suffix.
    QCOMPARE(tool({"publish", game, "--blockmap-min", "8589934592G"}).exitCode, 2);
    QCOMPARE(tool({"publish", game, "--blockmap-min", "9223372036854775808"}).exitCode, 2);
    // The largest G value that fits: (2^33 - 1) * 2^30 = 2^63 - 2^30. It is accepted, and no file
    // here is that big, so the manifest names no block map.
    QCOMPARE(tool({"publish", game, "--blockmap-min", "8589934591G"}).exitCode, 0);
    QVERIFY(!TestUtil::readFile(game + "/version.xml").contains("blockmap="));
    // The option belongs to publish; check rejects it even with a valid size.
    QCOMPARE(tool({"check", game, "--blockmap-min", "1M"}).exitCode, 2);
}

// publish --mirrors: the list lands beside the manifest, which names its sha256; a list
// launchers would refuse is not published, and nothing else is written either.
void tst_ManifestTool::mirrorList()
{
    QTemporaryDir dir;
    const QString game = dir.filePath("game");
    QVERIFY(TestUtil::writeFile(game + "/small.txt", "small"));
    const QByteArray list = "http://mirror-a.example:8080\nhttps://cdn.example/game/\n";
    QVERIFY(TestUtil::writeFile(dir.filePath("mirrors.txt"), list));

    const Run published = tool({"publish", game, "--mirrors", dir.filePath("mirrors.txt")});
    QCOMPARE(published.exitCode, 0);
    QCOMPARE(TestUtil::readFile(game + "/.pellwick-mirrors"), list);
    const QByteArray digest = QCryptographicHash::hash(list, QCryptographicHash::Sha256).toHex();
    const QByteArray manifest = TestUtil::readFile(game + "/version.xml");
    // The digest is lowercase hex and sits on the entry for the root folder, ".".
    QVERIFY2(manifest.contains("<FolderProperties FolderName=\".\" mirrors=\"" + digest + "\">"), manifest.constData());
    QVERIFY(!manifest.contains("pellwick-mirrors"));
    // Published again, the list in the folder is not a game file.
    QCOMPARE(tool({"publish", game, "--mirrors", dir.filePath("mirrors.txt")}).exitCode, 0);
    QCOMPARE(TestUtil::readFile(game + "/version.xml"), manifest);
    QCOMPARE(tool({"check", game}).exitCode, 0);

    // In turn: a URL with a user name and password, a scheme other than http or https, a list with
    // no mirror in it, and 5000 bytes that hold no URL.
    const QList<QByteArray> refusedLists = {"http://user:pw@mirror.example\n", "ftp://mirror.example\n", "\n",
                                            QByteArray(5000, 'x')};
    for (const QByteArray &bad : refusedLists) {
        QVERIFY(TestUtil::writeFile(dir.filePath("bad.txt"), bad));
        const Run refused = tool({"publish", game, "-o", dir.filePath("out.xml"), "--mirrors", dir.filePath("bad.txt")});
        QCOMPARE(refused.exitCode, 2);
        QVERIFY2(refused.err.contains("--mirrors"), refused.err.constData());
        QVERIFY(!QFile::exists(dir.filePath("out.xml")));
        // The list would land beside out.xml, so dir is the place to look; the game folder still
        // holds the good list published earlier.
        QVERIFY(!QFile::exists(dir.filePath(".pellwick-mirrors")));
    }
    QCOMPARE(tool({"check", game, "--mirrors", dir.filePath("mirrors.txt")}).exitCode, 2);
}

// The words in release and key are matched as text by signatureCheck, so a new word here needs a
// branch there.
void tst_ManifestTool::signatureCheck_data()
{
    QTest::addColumn<QString>("release"); // what happens between signing and checking
    QTest::addColumn<QString>("key");     // how --key is given
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");  // standard output, simplified
    QTest::addColumn<QByteArray>("err");  // a part of standard error

    QTest::newRow("good, key line") << "signed" << "line" << 0 << QByteArray() << QByteArray("timestamp 1700000000 (2023-11-14T22:13:20Z)");
    QTest::newRow("good, .pub file") << "signed" << "file" << 0 << QByteArray() << QByteArray("Signature good");
    QTest::newRow("republished unchanged") << "republished" << "line" << 0 << QByteArray() << QByteArray("Signature good");
    // The signature covers the manifest, not the game files, so it stays good while the file
    // comparison still gives exit code 1.
    QTest::newRow("file changed after signing") << "changed" << "line" << 1 << QByteArray("differs Data/a.txt")
                                                << QByteArray("Signature good");
    // publish removes the signature of the manifest it replaces: a stale one is never served.
    QTest::newRow("manifest changed after signing") << "republished changed" << "line" << 1
                                                    << QByteArray("signature") << QByteArray("no signature");
    QTest::newRow("not signed") << "unsigned" << "line" << 1 << QByteArray("signature") << QByteArray("no signature");
    QTest::newRow("signed by another key") << "other key" << "line" << 1 << QByteArray("signature")
                                           << QByteArray("signed with key");
    QTest::newRow("not a key") << "signed" << "garbage" << 2 << QByteArray() << QByteArray("not a minisign");
    QTest::newRow("expired") << "expired" << "line" << 1 << QByteArray("signature") << QByteArray("the release expired 2023-11-14T22:13:21Z");
    QTest::newRow("not yet expired") << "expires later" << "line" << 0 << QByteArray() << QByteArray("Signature good");
}

// Plays one row: publish, sign, alter the folder as release says, then check with the key that key
// selects.
void tst_ManifestTool::signatureCheck()
{
    QFETCH(QString, release);
    QFETCH(QString, key);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    if (!SignCrypto::signatureCryptoAvailable())
        QSKIP("built without libsodium: signatures cannot be verified");
    if (MinisignTool::program().isEmpty())
        QSKIP("minisign is not installed");

    QTemporaryDir dir;
    const QString game = dir.filePath("game");
    const QString manifest = game + "/version.xml";
    QVERIFY(TestUtil::writeFile(game + "/Data/a.txt", "a"));
    const MinisignTool::KeyPair operatorKey = MinisignTool::makeKeyPair(dir.path(), "operator");
    const MinisignTool::KeyPair otherKey = MinisignTool::makeKeyPair(dir.path(), "other");
    QVERIFY(!operatorKey.publicLine.isEmpty() && !otherKey.publicLine.isEmpty());
    QCOMPARE(tool({"publish", game}).exitCode, 0);
    // minisign stores this text as the trusted comment, which its signature also covers. Fields
    // are separated by a tab. 1700000001 is one second after signing and long past; 4102444800 is
    // the start of 2100 in UTC.
    const QString comment = release == "expired" ? QStringLiteral("timestamp:1700000000\texpires:1700000001")
                          : release == "expires later" ? QStringLiteral("timestamp:1700000000\texpires:4102444800")
                                                       : QStringLiteral("timestamp:1700000000");
    if (release != "unsigned")
        QVERIFY(MinisignTool::sign(release == "other key" ? otherKey : operatorKey, manifest, {"-t", comment}));
    // The change has to come before the republish below: in "republished changed" the new manifest
    // then describes the changed file, and only the missing signature is left to report.
    if (release.contains("changed"))
        QVERIFY(TestUtil::writeFile(game + "/Data/a.txt", "changed"));
    if (release.startsWith("republished"))
        QCOMPARE(tool({"publish", game}).exitCode, 0);

    const QString keyArg = key == "line" ? QString::fromLatin1(operatorKey.publicLine)
                         : key == "file" ? operatorKey.publicFile : QStringLiteral("RWQnot-a-key");
    const Run r = tool({"check", game, "--key", keyArg});
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.out.simplified().startsWith(out), r.out.constData());
    // The expected text is looked for in both streams together, so a row does not fix which one
    // carries it.
    const QByteArray all = r.out + r.err;
    QVERIFY2(all.contains(err), all.constData());
}

// nginx's gzip_static serves version.xml.gz in the manifest's place: check must see a stale one.
void tst_ManifestTool::staleCompressedCopy()
{
    QTemporaryDir dir;
    const QString game = dir.filePath("game");
    QVERIFY(TestUtil::writeFile(game + "/Data/a.txt", "a"));
    QCOMPARE(tool({"publish", game}).exitCode, 0);
    const QByteArray first = TestUtil::readFile(game + "/version.xml.gz");
    QCOMPARE(tool({"check", game}).exitCode, 0);
    // A second file makes the next manifest differ from the first, and so its compressed copy too.
    QVERIFY(TestUtil::writeFile(game + "/Data/b.txt", "b"));
    QCOMPARE(tool({"publish", game}).exitCode, 0);
    QVERIFY(TestUtil::readFile(game + "/version.xml.gz") != first); // rewritten with the manifest
    // Puts back the old compressed copy beside the new manifest; everything else in the folder
    // matches, so it is the one thing check can report.
    QVERIFY(TestUtil::writeFile(game + "/version.xml.gz", first));
    const Run stale = tool({"check", game});
    QCOMPARE(stale.exitCode, 1);
    QVERIFY2(stale.out.startsWith("differs") && stale.out.contains("version.xml.gz"), stale.out.constData());
}

// Supplies main() with a QCoreApplication, so no display is needed. The moc file is included
// because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(tst_ManifestTool)
#include "tst_manifesttool.moc"
