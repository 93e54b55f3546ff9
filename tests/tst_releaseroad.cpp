/*
 * Runs the publishing tool as a separate process and judges it by exit code, output and the files
 * it leaves. Each test starts from a fresh temporary folder with a small game and a new signing
 * key, publishes into one or more stages, and then deploys, alters or serves them. The checks lean
 * on outside programs where they can: minisign for signatures, nginx for what a server really
 * delivers. Across the tests, exit code 0 means success, 1 a difference found on a server, and 2 a
 * refusal or a run that could not be done.
 */
#include "core/publish/compressedcopy.h"
#include "core/release/signcrypto.h"
#include "support/minisigntool.h"
#include "support/nginxserver.h"
#include "support/testca.h"
#include "support/testutil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

// The operator's road with pellwick-manifest, end to end: publish a release into a stage and
// sign it, deploy it, and check what a real nginx (configured as operators configure it) then
// serves, with the real minisign verifying what the tool signed.
class tst_ReleaseRoad : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void stagedPublish();
    void passwordKey();
    void linkedStage();
    void deployOrder();
    void deployRsync();
    void checkServer_data();
    void checkServer();
    void checkOverHttps();
    void retiredFiles();
    void refusedNames();
    void newLauncher_data();
    void newLauncher();

private:
    QString game() const { return dir->filePath(QStringLiteral("game")); }
    QString stage(const QString &name = QStringLiteral("stage")) const { return dir->filePath(name); }

    // Holds the game, stages, servers and keys of one test; init replaces it, which deletes the
    // folder of the test before.
    std::unique_ptr<QTemporaryDir> dir;
    MinisignTool::KeyPair key;
};

namespace {

// The exit code stays -1 when the tool did not start, crashed or ran out of time, so such a run
// matches none of the codes the tests expect.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the tool to its end with the given variables laid over the system's own. The password
// variable is taken out first, so one set on the machine cannot unlock a key that a test expects
// to stay locked.
Run tool(const QStringList &args, const QMap<QString, QString> &env = {})
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.remove(QStringLiteral("PELLWICK_SIGN_PASSWORD"));
    for (auto it = env.begin(); it != env.end(); ++it)
        e.insert(it.key(), it.value());
    p.setProcessEnvironment(e);
    // No console: a key with a password must then come with PELLWICK_SIGN_PASSWORD.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStringLiteral(PELLWICK_MANIFEST_TOOL), args);
    Run r;
    // Three minutes at most. The early return leaves the output empty too, and the process object
    // kills a tool still running when it goes out of scope.
    if (!p.waitForFinished(180000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// What the real minisign says of a signature the tool wrote.
bool minisignVerifies(const QString &file, const QString &publicFile, QByteArray *output = nullptr)
{
    QProcess p;
    // Messages on the error channel are joined to the output, so a failing check can print all
    // that minisign said.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(MinisignTool::program(), {QStringLiteral("-V"), QStringLiteral("-m"), file, QStringLiteral("-p"), publicFile});
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = p.readAll();
    return ok;
}

// A port nobody listens on now, for a server of this test alone.
quint16 freePort()
{
    // Port 0 lets the system choose. The probe stops listening when it goes out of scope on
    // return, which leaves the port for nginx; 0 as the result means that none was had.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// Reads the order of placement from deploy's output. The prefix with its blank is 7 characters and
// trimming takes the padding after it, so "placed   version.xml.gz" gives "version.xml.gz"; lines
// about removed files are passed over.
QStringList placedOrder(const QByteArray &out)
{
    QStringList placed;
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith("placed "))
            placed << QString::fromUtf8(line.mid(7).trimmed());
    }
    return placed;
}

}

void tst_ReleaseRoad::init()
{
    // A skip here skips the test about to run, so without libsodium or minisign the tests are
    // reported as skipped, not failed.
    if (!SignCrypto::signatureCryptoAvailable())
        QSKIP("built without libsodium: nothing can be signed");
    if (MinisignTool::program().isEmpty())
        QSKIP("minisign is not installed");
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    // Three files with a purpose each: one large enough for a block map at a 64K minimum, one with
    // blanks and non-ASCII letters in its path, and one that later tests change or drop. Several
    // checks count on exactly these three.
    QVERIFY(TestUtil::writeFile(game() + "/Data/a.pak", TestUtil::randomBytes(300 * 1024, 1)));
    QVERIFY(TestUtil::writeFile(game() + QStringLiteral("/Dữ liệu/tệp một.txt"), "xin chào"));
    QVERIFY(TestUtil::writeFile(game() + "/old.txt", "dropped in the next release"));
    key = MinisignTool::makeKeyPair(dir->path(), QStringLiteral("release"));
    QVERIFY(!key.publicLine.isEmpty());
}

// Publishes into a stage and in place, and checks what each run may and may not touch. The first
// stage is kept through the refusals, so its signature can show that a refused run wrote nothing
// over it.
void tst_ReleaseRoad::stagedPublish()
{
    const Run r = tool({"publish", game(), "--out", stage(), "--sign", key.secretFile, "--expires", "30d",
                        "--blockmap-min", "64K"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains("Signed with key"), r.err.constData());
    // The source is left as it was: the release lives in the stage alone.
    QVERIFY(!QFile::exists(game() + "/version.xml"));
    QVERIFY(!QFile::exists(game() + "/Data/a.pak.pellwick-blockmap"));
    QCOMPARE(TestUtil::readFile(stage() + "/Data/a.pak"), TestUtil::readFile(game() + "/Data/a.pak"));
    QVERIFY(QFile::exists(stage() + "/Data/a.pak.pellwick-blockmap"));
    QVERIFY(QFile::exists(stage() + QStringLiteral("/Dữ liệu/tệp một.txt")));
    QByteArray unpacked;
    QVERIFY(gzipDecompress(TestUtil::readFile(stage() + "/version.xml.gz"), 1 << 20, &unpacked));
    QCOMPARE(unpacked, TestUtil::readFile(stage() + "/version.xml"));

    QByteArray said;
    QVERIFY2(minisignVerifies(stage() + "/version.xml", key.publicFile, &said), said.constData());
    const QByteArray signature = TestUtil::readFile(stage() + "/version.xml.minisig");
    const QRegularExpression comment(QStringLiteral("trusted comment: timestamp:(\\d+)\texpires:(\\d+)\tfile:version.xml\n"));
    const QRegularExpressionMatch m = comment.match(QString::fromUtf8(signature));
    QVERIFY2(m.hasMatch(), signature.constData());
    // Both numbers are seconds since the epoch, so 30d must put exactly 30 × 86400 = 2592000
    // between them. The start itself is only held to within an hour of now.
    QCOMPARE(m.captured(2).toLongLong() - m.captured(1).toLongLong(), 30LL * 86400);
    QVERIFY(qAbs(m.captured(1).toLongLong() - QDateTime::currentSecsSinceEpoch()) < 3600);

    // A stage is never published over: nothing stale can be left in it.
    const Run again = tool({"publish", game(), "--out", stage(), "--sign", key.secretFile});
    QCOMPARE(again.exitCode, 2);
    QVERIFY2(again.err.contains("not empty"), again.err.constData());
    // The refusal has to come before anything is written: the signature is still the first run's,
    // byte for byte.
    QCOMPARE(TestUtil::readFile(stage() + "/version.xml.minisig"), signature);

    // A stage inside the game folder would be published as game files by the next run.
    const Run inside = tool({"publish", game(), "--out", game() + "/Data/stage"});
    QCOMPARE(inside.exitCode, 2);
    QVERIFY2(inside.err.contains("outside the game folder"), inside.err.constData());
    // Not even the folder is created, as an empty one would already lie inside the game.
    QVERIFY(!QFile::exists(game() + "/Data/stage"));

    // Without an expiry the trusted comment holds none.
    QCOMPARE(tool({"publish", game(), "--out", stage("plain"), "--sign", key.secretFile}).exitCode, 0);
    QVERIFY(!TestUtil::readFile(stage("plain") + "/version.xml.minisig").contains("expires:"));
    QVERIFY(minisignVerifies(stage("plain") + "/version.xml", key.publicFile));

    // Published in place, re-publishing a changed folder takes the old signature away.
    QCOMPARE(tool({"publish", game(), "--sign", key.secretFile}).exitCode, 0);
    QVERIFY(minisignVerifies(game() + "/version.xml", key.publicFile));
    QVERIFY(TestUtil::writeFile(game() + "/Data/new.txt", "new"));
    // This run is not signed, and the manifest has changed with the new file. The signature left
    // from the run before would no longer fit it, so it must be gone.
    QCOMPARE(tool({"publish", game()}).exitCode, 0);
    QVERIFY(!QFile::exists(game() + "/version.xml.minisig"));
}

void tst_ReleaseRoad::passwordKey()
{
    // A key made as operators make theirs, with a password (scrypt-sealed).
    const QString pub = dir->filePath("sealed.pub"), sec = dir->filePath("sealed.key");
    QProcess gen;
    gen.start(MinisignTool::program(), {"-G", "-p", pub, "-s", sec});
    // minisign asks for a new password twice and reads both from its input here; closing the
    // channel then tells it that nothing more comes.
    gen.write("correct horse\ncorrect horse\n");
    gen.closeWriteChannel();
    QVERIFY(gen.waitForFinished(120000) && gen.exitCode() == 0);

    // Each try gets a stage of its own, so a refusal can only be about the password and not about
    // a stage that is not empty.
    const Run noPassword = tool({"publish", game(), "--out", stage("a"), "--sign", sec});
    QCOMPARE(noPassword.exitCode, 2);
    QVERIFY2(noPassword.err.contains("PELLWICK_SIGN_PASSWORD"), noPassword.err.constData());
    const Run wrong = tool({"publish", game(), "--out", stage("b"), "--sign", sec}, {{"PELLWICK_SIGN_PASSWORD", "wrong"}});
    QCOMPARE(wrong.exitCode, 2);
    QVERIFY2(wrong.err.contains("wrong password"), wrong.err.constData());
    // The key must be opened before the manifest is written, or an unsigned release would be left
    // in the stage.
    QVERIFY(!QFile::exists(stage("b") + "/version.xml"));
    const Run right = tool({"publish", game(), "--out", stage("c"), "--sign", sec},
                           {{"PELLWICK_SIGN_PASSWORD", "correct horse"}});
    QCOMPARE(right.exitCode, 0);
    QVERIFY(minisignVerifies(stage("c") + "/version.xml", pub));
}

// Hard links save the copy; a file written to through its source afterwards is no longer what
// the manifest lists, and deploy refuses the stage.
void tst_ReleaseRoad::linkedStage()
{
    const Run r = tool({"publish", game(), "--out", stage(), "--link"});
    QCOMPARE(r.exitCode, 0);
    // All three files that init wrote are linked; a fallback to copying would lower the count.
    QVERIFY2(r.err.contains("(3 hard-linked)"), r.err.constData());
    QCOMPARE(QFileInfo(stage() + "/Data/a.pak").size(), QFileInfo(game() + "/Data/a.pak").size());
    // The write has to go into the existing file. Replacing it by a new one would break the link
    // and leave the stage's copy as published; the next check makes sure that the stage changed
    // too.
    QVERIFY(TestUtil::writeFile(game() + "/old.txt", "written to after it was published"));
    QCOMPARE(TestUtil::readFile(stage() + "/old.txt"), QByteArray("written to after it was published"));
    const Run deploy = tool({"deploy", stage(), dir->filePath("server")});
    QCOMPARE(deploy.exitCode, 2);
    QVERIFY2(deploy.err.contains("old.txt is not the file the manifest lists"), deploy.err.constData());
    // The stage is checked against its manifest before that manifest is placed, so the destination
    // does not announce a release whose files do not match.
    QVERIFY(!QFile::exists(dir->filePath("server") + "/version.xml"));
}

// Deploys a signed release and then an unsigned one over it, and reads the order from the output.
// Files come before the manifest that lists them, so a player who reads the new manifest during
// the deploy finds what it names; removals come last.
void tst_ReleaseRoad::deployOrder()
{
    QVERIFY(TestUtil::writeFile(dir->filePath("mirrors.txt"), "http://127.0.0.1:1/\n"));
    QCOMPARE(tool({"publish", game(), "--out", stage(), "--sign", key.secretFile, "--mirrors",
                   dir->filePath("mirrors.txt"), "--blockmap-min", "64K"}).exitCode, 0);
    const QString dest = dir->filePath("server");
    const Run first = tool({"deploy", stage(), dest});
    QCOMPARE(first.exitCode, 0);
    const QStringList placed = placedOrder(first.out);
    // Only the tail has a fixed order. The files before it may come in any order among themselves,
    // so they are counted and searched instead.
    QCOMPARE(placed.mid(placed.size() - 4),
             QStringList({".pellwick-mirrors", "version.xml", "version.xml.gz", "version.xml.minisig"}));
    QCOMPARE(placed.size(), 4 + 4); // three game files and a block map first
    QVERIFY(placed.mid(0, 4).contains("Data/a.pak.pellwick-blockmap"));
    QCOMPARE(TestUtil::snapshot(dest), TestUtil::snapshot(stage()));

    // An unsigned release after a signed one: the server's old signature goes with it, last.
    QVERIFY(TestUtil::writeFile(game() + "/Data/a.pak", TestUtil::randomBytes(300 * 1024, 2)));
    QCOMPARE(tool({"publish", game(), "--out", stage("next")}).exitCode, 0);
    const Run second = tool({"deploy", stage("next"), dest, "--delete"});
    QVERIFY2(second.exitCode == 0, second.err.constData());
    const QStringList placedAgain = placedOrder(second.out);
    // Only what changed is placed again: the other two files are the same as on the server. This
    // stage was published without a lower block map minimum and has no block map for the file, so
    // none is listed.
    QCOMPARE(placedAgain, QStringList({"Data/a.pak", "version.xml", "version.xml.gz"}));
    const QByteArray out = second.out;
    // Compares positions in the output. A removal that was not printed gives -1, which is smaller
    // than any position found, so a missing line fails here just as a wrong order does.
    QVERIFY2(out.indexOf("removed  version.xml.minisig") > out.indexOf("placed   version.xml.gz"), out.constData());
    QVERIFY2(out.indexOf("removed  .pellwick-mirrors") > out.indexOf("removed  version.xml.minisig"), out.constData());
    // Equal snapshots also show that the block map of the first release is gone, since the second
    // stage holds none.
    QCOMPARE(TestUtil::snapshot(dest), TestUtil::snapshot(stage("next")));
}

// To host:path, deploy runs rsync once per phase, in the same order; what it is asked to do is
// recorded by a stand-in, since the machine has no ssh server to upload to.
void tst_ReleaseRoad::deployRsync()
{
#ifdef Q_OS_WIN
    QSKIP("the stand-in is a shell script");
#else
    QVERIFY(TestUtil::writeFile(dir->filePath("mirrors.txt"), "http://127.0.0.1:1/\n"));
    QCOMPARE(tool({"publish", game(), "--out", stage(), "--sign", key.secretFile, "--mirrors",
                   dir->filePath("mirrors.txt")}).exitCode, 0);
    QVERIFY(TestUtil::writeFile(stage() + "/notes.txt", "the operator's own notes")); // not listed: stays behind
    const QString log = dir->filePath("rsync.log"), standIn = dir->filePath("rsync");
    QVERIFY(TestUtil::writeFile(standIn, QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\n").arg(log).toUtf8()));
    QVERIFY(QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const Run r = tool({"deploy", stage(), "updates.example.org:/srv/www/zeph2", "--delete"}, {{"PELLWICK_RSYNC", standIn}});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QString s = stage() + "/";
    const QStringList calls = QString::fromUtf8(TestUtil::readFile(log)).split('\n', Qt::SkipEmptyParts);
    // Four phases: game files, mirror list, manifest with its companions, deletions. With
    // --relative, the path is kept from the /./ on, so Data/a.pak lands under Data on the server.
    // --delete-missing-args removes there what the stage lacks, such as the signature of an
    // unsigned release. --existing with --ignore-existing transfers nothing, so the last call only
    // deletes, and notes.txt is not uploaded by it.
    QCOMPARE(calls, QStringList({
        "-a --relative " + stage() + "/./old.txt " + stage() + "/./Data/a.pak " + stage()
            + QStringLiteral("/./Dữ liệu/tệp một.txt updates.example.org:/srv/www/zeph2/"),
        "-a " + s + ".pellwick-mirrors updates.example.org:/srv/www/zeph2/",
        "-a --delete-missing-args " + s + "version.xml " + s + "version.xml.gz " + s + "version.xml.minisig "
            "updates.example.org:/srv/www/zeph2/",
        "-a --delete --existing --ignore-existing " + s + " updates.example.org:/srv/www/zeph2/",
    }));
#endif
}

// Each row names one fault that checkServer puts into a server that was right before. The ports
// are not known until the servers are set up, so the expected lines carry {main} and {mirror} in
// their place.
void tst_ReleaseRoad::checkServer_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("full");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("line"); // a part of the first difference printed

    QTest::newRow("right server") << "" << false << 0 << "";
    QTest::newRow("right server, whole files") << "" << true << 0 << "";
    QTest::newRow("file grown after publishing") << "grown" << false << 1 << "size       http://127.0.0.1:{main}/zeph2/Data/a.pak";
    // The size stays the same, so the row asks for whole files; the lagging mirror below needs
    // that for the same reason.
    QTest::newRow("file changed after publishing") << "changed" << true << 1 << "differs    http://127.0.0.1:{main}/zeph2/Data/a.pak";
    // The path is printed as in a URL, its UTF-8 bytes percent-encoded: the blank is %20 and the
    // letter ữ is %E1%BB%AF. The expected text stops at the folder, as only the start of the
    // output is compared.
    QTest::newRow("file missing") << "missing" << false << 1 << "missing    http://127.0.0.1:{main}/zeph2/D%E1%BB%AF%20li%E1%BB%87u/";
    QTest::newRow("lagging mirror") << "lagging mirror" << true << 1 << "differs    http://127.0.0.1:{mirror}/zeph2/Data/a.pak";
    QTest::newRow("expired release") << "expired" << false << 1 << "expired    http://127.0.0.1:{main}/zeph2/version.xml.minisig";
    QTest::newRow("stale .gz") << "stale gz" << false << 1 << "differs    http://127.0.0.1:{main}/zeph2/version.xml (gzip)";
    QTest::newRow("stale signature") << "stale signature" << false << 1 << "signature  http://127.0.0.1:{main}/zeph2/version.xml.minisig";
}

// Deploys one release to a main server and a mirror, breaks one thing according to the row, and
// lets the tool check both through nginx. The fault goes in after the deploy, which would refuse a
// stage that does not match its manifest.
void tst_ReleaseRoad::checkServer()
{
    QFETCH(QString, fault);
    QFETCH(bool, full);
    QFETCH(int, exitCode);
    QFETCH(QString, line);

    const quint16 port = freePort(), mirrorPort = freePort();
    // Both probes are closed again before the servers start, so the system could hand out the same
    // port twice; 0 would mean that none was had.
    QVERIFY(port && mirrorPort && port != mirrorPort);
    const QString server = dir->filePath("server"), mirror = dir->filePath("mirror");
    QVERIFY(TestUtil::writeFile(dir->filePath("mirrors.txt"), QStringLiteral("http://127.0.0.1:%1\n").arg(mirrorPort).toUtf8()));
    // The release before differs in a.pak alone.
    QCOMPARE(tool({"publish", game(), "--out", stage("before")}).exitCode, 0);
    QVERIFY(TestUtil::writeFile(game() + "/Data/a.pak", TestUtil::randomBytes(300 * 1024, 3)));
    QCOMPARE(tool({"publish", game(), "--out", stage(), "--sign", key.secretFile, "--expires", "1d", "--mirrors",
                   dir->filePath("mirrors.txt")}).exitCode, 0);
    QCOMPARE(tool({"deploy", stage(), server}).exitCode, 0);
    QCOMPARE(tool({"deploy", stage(), mirror}).exitCode, 0);
    if (fault == "lagging mirror") // still the file of the release before
        QVERIFY(TestUtil::writeFile(mirror + "/Data/a.pak", TestUtil::readFile(stage("before") + "/Data/a.pak")));

    // One byte longer than the published file, which the size alone gives away.
    if (fault == "grown")
        QVERIFY(TestUtil::writeFile(server + "/Data/a.pak", TestUtil::randomBytes(300 * 1024 + 1, 3)));
    if (fault == "changed")
        QVERIFY(TestUtil::writeFile(server + "/Data/a.pak", TestUtil::randomBytes(300 * 1024, 5)));
    if (fault == "missing")
        QVERIFY(QFile::remove(server + QStringLiteral("/Dữ liệu/tệp một.txt")));
    if (fault == "expired") {
        // The right key signs the right manifest again, with a start two hours ago and an end one
        // hour ago. Nothing but the expiry is wrong, so no other complaint can stand in for it.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QVERIFY(MinisignTool::sign(key, server + "/version.xml",
                                   {"-t", QStringLiteral("timestamp:%1\texpires:%2\tfile:version.xml").arg(now - 7200).arg(now - 3600)}));
    }
    // A sound gzip file of the manifest before: it unpacks without error and can only be told by
    // comparing it with version.xml.
    if (fault == "stale gz")
        QVERIFY(TestUtil::writeFile(server + "/version.xml.gz", gzipCompress(TestUtil::readFile(stage("before") + "/version.xml"))));
    // Made with the right key but over the manifest before, so the key is known and only the
    // signed content does not fit.
    if (fault == "stale signature")
        QVERIFY(MinisignTool::sign(key, stage("before") + "/version.xml", {}, server + "/version.xml.minisig"));

    NginxServer::Options main, copy;
    main.root = server;
    main.port = port;
    copy.root = mirror;
    copy.port = mirrorPort;
    NginxServer nginx(main), mirrorNginx(copy);
    QString error;
    QVERIFY2(nginx.start(&error), qPrintable(error));
    QVERIFY2(mirrorNginx.start(&error), qPrintable(error));

    // The key is given here as the public line itself, while checkOverHttps gives a file; both
    // forms must be accepted. --mirrors takes no value in this command, unlike in publish.
    QStringList args{"check", nginx.baseUrl(), "--key", QString::fromLatin1(key.publicLine), "--mirrors"};
    if (full)
        args << "--full";
    const Run r = tool(args);
    QVERIFY2(r.exitCode == exitCode, QByteArray(r.out + r.err).constData());
    const QString expected = QString(line).replace("{main}", QString::number(port)).replace("{mirror}", QString::number(mirrorPort));
    // Differences go to the standard output and remarks to the error output. A right server must
    // therefore leave the first empty, and a faulty one must have its fault as the first line.
    QVERIFY2(expected.isEmpty() ? r.out.isEmpty() : QString::fromUtf8(r.out).startsWith(expected), qPrintable(QStringLiteral("expected \"%1\", got:\n%2%3")
                                                                          .arg(expected, QString::fromUtf8(r.out),
                                                                               QString::fromUtf8(r.err))));
    if (fault == "lagging mirror") {
        QCOMPARE(r.out.count('\n'), 1); // that file alone, at the mirror alone
        QVERIFY2(r.err.contains(QStringLiteral("Mirror http://127.0.0.1:%1: 1 files differ").arg(mirrorPort).toUtf8()), r.err.constData());
    }
    if (exitCode == 0)
        QVERIFY2(r.err.contains("everything matches") && r.err.contains("Signature good"), r.err.constData());
}

// An operator's https server with a private CA and HTTP/2, as launchers built with
// PELLWICK_UPDATE_CA reach it: check trusts that CA alone with --ca, and without it fails as such
// a launcher's system would not.
void tst_ReleaseRoad::checkOverHttps()
{
    if (TestCa::program().isEmpty())
        QSKIP("openssl is not installed");
    const TestCa::Issued ca = TestCa::makeCa(dir->path(), QStringLiteral("operator-ca"));
    const TestCa::Issued cert = TestCa::issueServer(ca, dir->path(), QStringLiteral("server"));
    QVERIFY(ca.isValid() && cert.isValid());
    QCOMPARE(tool({"publish", game(), "--out", stage(), "--sign", key.secretFile}).exitCode, 0);
    QCOMPARE(tool({"deploy", stage(), dir->filePath("server")}).exitCode, 0);
    // The key pair and certificate were issued for this test alone, so no system store knows the
    // CA and only --ca can make the connection succeed.
    NginxServer::Options options;
    options.root = dir->filePath("server");
    options.port = freePort();
    options.certificate = cert.certificate;
    options.certificateKey = cert.key;
    options.http2 = true;
    NginxServer nginx(options);
    QString error;
    QVERIFY2(nginx.start(&error), qPrintable(error));
    QVERIFY(nginx.baseUrl().startsWith("https://"));

    const Run good = tool({"check", nginx.baseUrl(), "--ca", ca.certificate, "--key", key.publicFile, "--full"});
    QVERIFY2(good.exitCode == 0, QByteArray(good.out + good.err).constData());
    QVERIFY(good.out.isEmpty());
    bool http2 = false;
    // One request over HTTP/2 is enough; the others are not held to it.
    for (const NginxServer::Request &request : nginx.requests())
        http2 = http2 || request.protocol == QLatin1String("HTTP/2.0");
    QVERIFY(http2);

    const Run untrusted = tool({"check", nginx.baseUrl(), "--key", key.publicFile});
    // Code 2 and not 1: without a trusted connection nothing was compared, so no difference can be
    // reported.
    QCOMPARE(untrusted.exitCode, 2);
    QVERIFY2(untrusted.err.contains("certificate"), untrusted.err.constData());
}

// Publishes a chain of releases in which each is given the manifest of the one before. Files that
// vanish from the game must be listed as retired, stay listed in later releases, and leave the
// list when they are published again.
void tst_ReleaseRoad::retiredFiles()
{
    QVERIFY(TestUtil::writeFile(game() + "/Maps/Old/m1.map", "map one"));
    QCOMPARE(tool({"publish", game(), "--out", stage("r1"), "--sign", key.secretFile}).exitCode, 0);
    QVERIFY(QFile::remove(game() + "/old.txt"));
    QVERIFY(QDir(game() + "/Maps").removeRecursively());
    const Run second = tool({"publish", game(), "--out", stage("r2"), "--sign", key.secretFile, "--previous",
                             stage("r1") + "/version.xml"});
    QCOMPARE(second.exitCode, 0);
    // The two are old.txt and the map. The folders are gone from the disk, so their names can only
    // come from the previous manifest.
    QVERIFY2(second.err.contains("Retired 2 files"), second.err.constData());
    const QByteArray manifest = TestUtil::readFile(stage("r2") + "/version.xml");
    // Taken from the texts the files were written with, since the files no longer exist. The sizes
    // in the lines below are the lengths of these texts, 27 and 7 bytes.
    const QByteArray oldMd5 = QCryptographicHash::hash("dropped in the next release", QCryptographicHash::Md5).toHex();
    const QByteArray mapMd5 = QCryptographicHash::hash("map one", QCryptographicHash::Md5).toHex();
    // In their folders' elements, where their FileProperties stood; a folder of retired files
    // alone is written all the same.
    QVERIFY2(manifest.contains("  <RetiredFile FileName=\"old.txt\" md5=\"" + oldMd5 + "\" Size=\"27\"/>\n"), manifest.constData());
    QVERIFY2(manifest.contains("<FolderProperties FolderName=\"Maps\">\n    <FolderProperties FolderName=\"Old\">\n"
                               "      <RetiredFile FileName=\"m1.map\" md5=\"" + mapMd5 + "\" Size=\"7\"/>\n"
                               "    </FolderProperties>\n  </FolderProperties>"),
             manifest.constData());
    QVERIFY(!QFile::exists(stage("r2") + "/old.txt"));
    QVERIFY(minisignVerifies(stage("r2") + "/version.xml", key.publicFile));
    // The signature stays newer than the one before, whatever the clock says.
    auto timestamp = [](const QByteArray &sig) {
        // The word with its colon is 10 characters, so this points at the first digit and the
        // number runs to the next tab: "timestamp:1700", a tab, then "file:" gives 1700.
        const int at = sig.indexOf("timestamp:") + 10;
        return sig.mid(at, sig.indexOf('\t', at) - at).toLongLong();
    };
    // Both runs can fall within one second, so equal times would be possible if the clock alone
    // were used; they fail here.
    QVERIFY(timestamp(TestUtil::readFile(stage("r2") + "/version.xml.minisig"))
            > timestamp(TestUtil::readFile(stage("r1") + "/version.xml.minisig")));

    // Still listed a release later, for players who skipped one; a file published again is not.
    QVERIFY(TestUtil::writeFile(game() + "/old.txt", "back again"));
    QCOMPARE(tool({"publish", game(), "--out", stage("r3"), "--previous", stage("r2") + "/version.xml"}).exitCode, 0);
    const QByteArray third = TestUtil::readFile(stage("r3") + "/version.xml");
    // The map was already missing when r2 was published, so its entry is carried over from r2's
    // own retired list and not found by comparing files.
    QVERIFY2(third.contains("<RetiredFile FileName=\"m1.map\""), third.constData());
    QVERIFY2(!third.contains("<RetiredFile FileName=\"old.txt\""), third.constData());

    // A previous manifest that cannot be read stops the run; going on would lose the retired files
    // without a word.
    QCOMPARE(tool({"publish", game(), "--out", stage("r4"), "--previous", dir->filePath("nothing.xml")}).exitCode, 2);
}

void tst_ReleaseRoad::refusedNames()
{
#ifdef Q_OS_WIN
    QSKIP("Windows names are UTF-16: none is undecodable");
#else
    // Qt's listing leaves such a name out; publish must stop on it, not publish without it.
    const QByteArray path = QFile::encodeName(game() + "/Data/") + QByteArray("caf\xe9.txt");
    FILE *f = std::fopen(path.constData(), "w");
    QVERIFY(f);
    std::fclose(f);
    const Run r = tool({"publish", game(), "--out", stage()});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("Data/caf\\xe9.txt: the name is not valid UTF-8"), r.err.constData());
    // The names are checked before the stage is created, so a refused run leaves nothing to clear
    // away.
    QVERIFY(!QFile::exists(stage()));
    const Run inPlace = tool({"publish", game(), "-o", dir->filePath("out.xml")});
    std::remove(path.constData()); // which Qt could not remove, as it cannot list it
    QCOMPARE(inPlace.exitCode, 2);
    QVERIFY(!QFile::exists(dir->filePath("out.xml")));
#endif
}

// Each row pairs a launcher image with a way of publishing and gives the exit code and a part of
// the error output. That output is checked on success too, where it holds the settings read from
// the image or the warning.
void tst_ReleaseRoad::newLauncher_data()
{
    QTest::addColumn<QString>("image"); // what Pellwick_new.exe is
    QTest::addColumn<bool>("sign");
    QTest::addColumn<bool>("force");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");

    QTest::newRow("built for the key") << "this key" << true << false << 0 << "release_keys = ";
    QTest::newRow("another key") << "other key" << true << false << 2 << "does not know the signing key";
    // The same mismatch as in the row above: --force turns the refusal into a warning and the
    // release is written.
    QTest::newRow("another key, forced") << "other key" << true << true << 0 << "warning: Pellwick_new.exe";
    QTest::newRow("keyed launcher, unsigned release") << "this key" << false << false << 2 << "not signed";
    QTest::newRow("another server than before") << "other host" << true << false << 2 << "differs from http://127.0.0.1:18080";
    QTest::newRow("no settings") << "no block" << false << false << 2 << "holds no settings block";
    QTest::newRow("this build's launcher") << "built" << false << false << 0 << "update_host = 127.0.0.1";
}

// Puts a launcher image into the game and publishes, with an earlier release to compare its
// settings with. That release is published before the image is added, so its own run has no
// launcher to judge.
void tst_ReleaseRoad::newLauncher()
{
    QFETCH(QString, image);
    QFETCH(bool, sign);
    QFETCH(bool, force);
    QFETCH(int, exitCode);
    QFETCH(QString, err);

    const MinisignTool::KeyPair other = MinisignTool::makeKeyPair(dir->path(), QStringLiteral("other"));
    auto fakeImage = [](const QString &host, const QByteArray &keys) -> QByteArray {
        // The length is given because the text holds a zero byte: without it the array would end
        // after three bytes instead of ten. The settings block lies between other bytes, so the
        // tool has to search for it.
        return QByteArray("MZ\x90\0binary", 10) + "PELLWICK-SETTINGS-v1\nupdate_scheme=http\nupdate_host=" + host.toLatin1()
               + "\nupdate_port=18080\nrelease_keys=" + keys + "\nPELLWICK-SETTINGS-END\nmore binary";
    };
    // The previous release's launcher, beside its manifest: this server, this key.
    QCOMPARE(tool({"publish", game(), "--out", stage("before"), "--sign", key.secretFile}).exitCode, 0);
    QVERIFY(TestUtil::writeFile(stage("before") + "/Pellwick_new.exe", fakeImage("127.0.0.1", key.publicLine)));

    const QString newImage = game() + "/Pellwick_new.exe";
    if (image == "built")
        QVERIFY(QFile::copy(QStringLiteral(PELLWICK_LAUNCHER), newImage));
    else if (image == "no block")
        QVERIFY(TestUtil::writeFile(newImage, "MZ an old launcher"));
    else
        QVERIFY(TestUtil::writeFile(newImage, fakeImage(image == "other host" ? "updates.example.org" : "127.0.0.1",
                                                        image == "other key" ? other.publicLine
                                                                             : key.publicLine + " " + other.publicLine)));
    QStringList args{"publish", game(), "--out", stage()};
    if (sign)
        args << "--sign" << key.secretFile;
    // The earlier launcher has made-up settings, and the one really built need not agree with
    // them, so that row is published without a predecessor.
    if (image != "built")
        args << "--previous" << stage("before") + "/version.xml";
    if (force)
        args << "--force";
    const Run r = tool(args);
    QVERIFY2(r.exitCode == exitCode, r.err.constData());
    QVERIFY2(r.err.contains(err.toUtf8()), r.err.constData());
    // A refused launcher must leave no manifest in the stage, or the release could still be
    // deployed; a forced one must leave it.
    QCOMPARE(QFile::exists(stage() + "/version.xml"), exitCode == 0);
}

QTEST_GUILESS_MAIN(tst_ReleaseRoad)
#include "tst_releaseroad.moc"
