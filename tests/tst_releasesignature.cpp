/*
 * Checks release signatures end to end: manifests are signed with the real minisign tool, then the
 * manifest, signature or key is altered, and the fault that comes back is compared with the
 * expected one. initTestCase makes two key pairs that the later tests share, and tests that need
 * the tool skip when it is not installed. Each check that keeps a timestamp gets its own temporary
 * game folder, so the highest release accepted in one row cannot refuse the next row. The rollback
 * store is also tested alone, without the tool.
 */
#include "core/release/releasecheck.h"
#include "core/release/rollbackstore.h"
#include "core/release/signcrypto.h"
#include "support/minisigntool.h"
#include "support/testutil.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// addColumn and QFETCH move values through Qt's metatype system and compare the column type by it,
// so an enum used in a data table is declared here.
Q_DECLARE_METATYPE(SignatureFault)

// What is done to a release after minisign signed it, before the launcher sees it.
enum class Change {
    // The signature is passed on as minisign wrote it; rows with this value vary the arguments,
    // the signing key or the signed file instead.
    None,
    EditManifest,       // the manifest changed after signing
    NoSignature,        // the server has no signature file
    Truncate,           // the signature file cut in the middle
    DropLastLine,       // the global signature line lost
    EditTrustedComment, // the trusted comment changed after signing
    ForgeKeyId,         // another key's signature, relabelled with the built-in key's id
    BadBase64,          // one character of the signature line not base64
    ExtraLine,          // something after the global signature
    CrLf,               // line ends rewritten as CR LF
    PublicKeyFile,      // the built-in key given as the whole .pub file text
    NotAKey,            // the built-in key is not a key
};
Q_DECLARE_METATYPE(Change)

static const QByteArray Manifest = "<FolderProperties FolderName=\".\"><FileProperties FileName=\"a\" md5=\"x\"/>"
                                   "</FolderProperties>\n";

class tst_ReleaseSignature : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signatures_data();
    void signatures();
    void rollback();
    void rollbackStore_data();
    void rollbackStore();
    void expiry_data();
    void expiry();
    void keyLists_data();
    void keyLists();

private:
    // Holds the key files of both pairs. It is a member because signing in later tests still needs
    // them, and it deletes them when the test object goes.
    QTemporaryDir keys;
    // Its public line is what the tests pass as the built-in key; otherKey plays the foreign
    // signer.
    MinisignTool::KeyPair operatorKey;
    MinisignTool::KeyPair otherKey;
};

// Hidden entries are listed too, so a dot-named store or temporary file cannot go unnoticed when a
// test expects an empty folder.
static QStringList folderEntries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

void tst_ReleaseSignature::initTestCase()
{
    if (MinisignTool::program().isEmpty())
        return; // the tests that need it skip
    // A failed check in initTestCase keeps Qt Test from running the test functions, so broken keys
    // show up once here and not as misleading faults in every row.
    QVERIFY(keys.isValid());
    operatorKey = MinisignTool::makeKeyPair(keys.path(), "operator");
    otherKey = MinisignTool::makeKeyPair(keys.path(), "other");
    QVERIFY(!operatorKey.publicLine.isEmpty());
    QVERIFY(!otherKey.publicLine.isEmpty());
}

void tst_ReleaseSignature::signatures_data()
{
    QTest::addColumn<QStringList>("signArgs"); // passed on to minisign -S
    QTest::addColumn<bool>("byOtherKey");
    QTest::addColumn<bool>("ofOtherFile");
    QTest::addColumn<Change>("change");
    QTest::addColumn<SignatureFault>("fault");
    QTest::addColumn<qint64>("timestamp"); // 0: any the tool wrote

    using F = SignatureFault;
    // Without -t minisign writes a trusted comment of its own. It holds the signing time, so the
    // exact value cannot be foreseen and the good rows give 0.
    const QStringList plain;
    // A tab separates the timestamp from free text. The words "release 7" matter as well:
    // EditTrustedComment searches for them.
    const QStringList stamped{"-t", "timestamp:1700000000\trelease 7"};
    QTest::newRow("good, minisign's own trusted comment") << plain << false << false << Change::None << F::None << qint64(0);
    QTest::newRow("good, operator's trusted comment") << stamped << false << false << Change::None << F::None << qint64(1700000000);
    // With -l minisign signs the file's bytes themselves instead of a hash of them, so the checker
    // has to handle both forms.
    QTest::newRow("good, legacy whole-file signature") << QStringList{"-l"} << false << false << Change::None << F::None << qint64(0);
    QTest::newRow("good, CR LF line ends") << plain << false << false << Change::CrLf << F::None << qint64(0);
    QTest::newRow("good, key given as .pub file") << plain << false << false << Change::PublicKeyFile << F::None << qint64(0);
    // The -1 in refused rows is only a filler: signatures() looks at the expected timestamp just
    // for rows without a fault.
    QTest::newRow("manifest changed after signing") << plain << false << false << Change::EditManifest << F::BadSignature << qint64(-1);
    QTest::newRow("legacy, manifest changed") << QStringList{"-l"} << false << false << Change::EditManifest << F::BadSignature << qint64(-1);
    QTest::newRow("missing signature") << plain << false << false << Change::NoSignature << F::Missing << qint64(-1);
    QTest::newRow("signed by another key") << plain << true << false << Change::None << F::ForeignKey << qint64(-1);
    // With the id relabelled the signature is no longer taken for a foreign one, so the refusal
    // has to come from the signature check itself.
    QTest::newRow("another key, key id forged") << plain << true << false << Change::ForgeKeyId << F::BadSignature << qint64(-1);
    // The right key signed, but over the content of other.xml, so the signature is genuine and
    // still does not fit this manifest.
    QTest::newRow("signature of another file") << plain << false << true << Change::None << F::BadSignature << qint64(-1);
    QTest::newRow("truncated signature file") << plain << false << false << Change::Truncate << F::Malformed << qint64(-1);
    QTest::newRow("global signature missing") << plain << false << false << Change::DropLastLine << F::Malformed << qint64(-1);
    QTest::newRow("not base64") << plain << false << false << Change::BadBase64 << F::Malformed << qint64(-1);
    QTest::newRow("a fifth line") << plain << false << false << Change::ExtraLine << F::Malformed << qint64(-1);
    // Needs the stamped arguments: in minisign's own comment the edit would find nothing to
    // replace and the release would be accepted.
    QTest::newRow("trusted comment changed after signing") << stamped << false << false << Change::EditTrustedComment << F::BadComment << qint64(-1);
    // In this row and the next three the signatures themselves hold. They are refused because no
    // single usable number follows "timestamp:".
    QTest::newRow("garbage trusted comment") << QStringList{"-t", "release seven"} << false << false << Change::None << F::NoTimestamp << qint64(-1);
    QTest::newRow("timestamp not a number") << QStringList{"-t", "timestamp:12ab"} << false << false << Change::None << F::NoTimestamp << qint64(-1);
    // About 10^20, while a signed 64-bit number ends near 9.2 * 10^18; it must be refused, not
    // wrapped or cut to some other time.
    QTest::newRow("timestamp past 64 bits") << QStringList{"-t", "timestamp:99999999999999999999"} << false << false << Change::None << F::NoTimestamp << qint64(-1);
    // Neither 5 nor 9 is preferred, since picking one would make the release's age depend on the
    // reading order.
    QTest::newRow("two timestamps") << QStringList{"-t", "timestamp:5 timestamp:9"} << false << false << Change::None << F::NoTimestamp << qint64(-1);
    QTest::newRow("built-in key not a key") << plain << false << false << Change::NotAKey << F::BadKey << qint64(-1);
}

// Signs a manifest in a server folder, applies the row's change to copies in memory, and hands
// those to checkSignedRelease with an empty game folder. Afterwards that folder shows whether a
// timestamp was kept.
void tst_ReleaseSignature::signatures()
{
    QFETCH(QStringList, signArgs);
    QFETCH(bool, byOtherKey);
    QFETCH(bool, ofOtherFile);
    QFETCH(Change, change);
    QFETCH(SignatureFault, fault);
    QFETCH(qint64, timestamp);
    // Only a missing tool skips the test. A build without signature crypto goes on, because its
    // refusal is checked below.
    if (MinisignTool::program().isEmpty())
        QSKIP("minisign is not installed");

    QTemporaryDir server;
    QTemporaryDir game;
    const QString manifestPath = server.filePath("version.xml");
    const QString signaturePath = server.filePath("version.xml.minisig");
    QVERIFY(TestUtil::writeFile(manifestPath, Manifest));
    const QString signedPath = ofOtherFile ? server.filePath("other.xml") : manifestPath;
    if (ofOtherFile)
        QVERIFY(TestUtil::writeFile(signedPath, "<FolderProperties/>"));
    // The signature goes to the manifest's signature path whichever file was signed; that is how
    // the other file's signature ends up beside version.xml.
    QVERIFY(MinisignTool::sign(byOtherKey ? otherKey : operatorKey, signedPath, signArgs, signaturePath));

    // Changes are made to copies, so the shared manifest and key pair stay intact for the
    // following rows.
    QByteArray manifest = Manifest;
    QByteArray signature = TestUtil::readFile(signaturePath);
    QByteArray key = operatorKey.publicLine;
    // minisign writes four lines: untrusted comment, signature, trusted comment, global signature.
    // The final newline adds an empty fifth element, so joining the list again restores that
    // newline.
    QList<QByteArray> lines = signature.split('\n');
    switch (change) {
    case Change::None: break;
    case Change::EditManifest: manifest.replace("md5=\"x\"", "md5=\"y\""); break;
    case Change::NoSignature: signature.clear(); break;
    case Change::Truncate: signature.truncate(signature.size() / 2); break;
    // Joining three lines puts newlines only between them, so the last one is added by hand;
    // otherwise the row would test a missing line end as well.
    case Change::DropLastLine: signature = lines.mid(0, 3).join('\n') + '\n'; break;
    // The trusted comment is covered by the global signature and not by the manifest's, hence
    // BadComment and not BadSignature.
    case Change::EditTrustedComment: signature.replace("release 7", "release 8"); break;
    case Change::ForgeKeyId: {
        // Decoded, the line starts with 2 bytes of algorithm and 8 bytes of key id, and the public
        // key starts the same way. Bytes 2 to 9 are therefore copied to the same place, and the
        // length does not change.
        QByteArray sig = QByteArray::fromBase64(lines.at(1));
        sig.replace(2, 8, QByteArray::fromBase64(operatorKey.publicLine).mid(2, 8));
        lines[1] = sig.toBase64();
        signature = lines.join('\n');
        break;
    }
    // The index of the first newline plus 5 is the fifth character of the second line, which is
    // inside the base64 signature; '!' is not in that alphabet.
    case Change::BadBase64: signature[signature.indexOf('\n') + 5] = '!'; break;
    // The four lines before it are still complete and valid, so the refusal is due to the extra
    // line alone.
    case Change::ExtraLine: signature += "untrusted comment: more\n"; break;
    case Change::CrLf: signature.replace("\n", "\r\n"); break;
    case Change::PublicKeyFile: key = TestUtil::readFile(operatorKey.publicFile); break;
    // The first 40 characters are still valid base64, but decode to 30 bytes where a minisign
    // public key has 42.
    case Change::NotAKey: key = operatorKey.publicLine.left(40); break;
    }

    const SignatureCheck check = checkSignedRelease(manifest, signature, key, game.path());
    if (!SignCrypto::signatureCryptoAvailable()) {
        // A build that cannot verify refuses every release.
        QCOMPARE(check.fault, SignatureFault::NoCrypto);
        QCOMPARE(folderEntries(game.path()), QStringList());
        return;
    }
    QCOMPARE(check.fault, fault);
    // A reason is given exactly when the release is refused.
    QCOMPARE(check.reason.isEmpty(), fault == SignatureFault::None);
    if (fault == SignatureFault::None) {
        QVERIFY(check.timestamp > 0);
        if (timestamp > 0)
            QCOMPARE(check.timestamp, timestamp);
        // Read through a new store object, so the timestamp must have been kept in the game folder
        // and not just returned.
        QCOMPARE(RollbackStore(game.path()).highest(), check.timestamp);
    } else {
        QCOMPARE(folderEntries(game.path()), QStringList()); // nothing written on a refusal
    }
}

// A release older than one accepted before is refused, whoever signed it; the same release
// again, and a newer one after a refusal, are accepted.
void tst_ReleaseSignature::rollback()
{
    if (MinisignTool::program().isEmpty() || !SignCrypto::signatureCryptoAvailable())
        QSKIP("needs minisign, and libsodium in this build");
    QTemporaryDir server;
    QTemporaryDir game;
    // Publishes one release: writes and signs the content under a name made from the timestamp,
    // then checks it against the shared game folder. If writing or signing fails it returns a
    // refusal with fault Missing, which neither accepted() nor the comparison with Older lets
    // pass.
    auto release = [&](int timestamp, const QByteArray &content) {
        const QString path = server.filePath(QString::number(timestamp) + ".xml");
        if (!TestUtil::writeFile(path, content)
            || !MinisignTool::sign(operatorKey, path, {"-t", "timestamp:" + QString::number(timestamp)}))
            return SignatureCheck{SignatureFault::Missing, "signing failed", -1, {}};
        return checkSignedRelease(content, TestUtil::readFile(path + ".minisig"), operatorKey.publicLine, game.path());
    };
    const QString store = game.filePath(RollbackStore::fileName());

    QVERIFY(release(200, "v2").accepted());
    QCOMPARE(TestUtil::readFile(store), QByteArray("200\n"));
    const SignatureCheck older = release(100, "v1");
    QCOMPARE(older.fault, SignatureFault::Older);
    // The reason has to name both the offered and the kept timestamp, so the message tells which
    // release is too old and against what.
    QVERIFY2(older.reason.contains("100") && older.reason.contains("200"), qPrintable(older.reason));
    // The refusal must leave the 200 in place; a store lowered to 100 would let old releases in
    // from then on.
    QCOMPARE(TestUtil::readFile(store), QByteArray("200\n"));
    QVERIFY(release(200, "v2").accepted());
    QVERIFY(release(300, "v3").accepted());
    QCOMPARE(TestUtil::readFile(store), QByteArray("300\n"));
    QCOMPARE(folderEntries(game.path()), QStringList{RollbackStore::fileName()});
}

void tst_ReleaseSignature::rollbackStore_data()
{
    QTest::addColumn<QByteArray>("kept");  // file content; "<none>": no file, "<folder>": a folder
    QTest::addColumn<qint64>("offered");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("after"); // file content afterwards

    QTest::newRow("first release") << QByteArray("<none>") << qint64(5) << true << QByteArray("5\n");
    QTest::newRow("older") << QByteArray("100\n") << qint64(50) << false << QByteArray("100\n");
    QTest::newRow("same") << QByteArray("100\n") << qint64(100) << true << QByteArray("100\n");
    QTest::newRow("newer") << QByteArray("100\n") << qint64(150) << true << QByteArray("150\n");
    QTest::newRow("garbage counts as none") << QByteArray("zz") << qint64(7) << true << QByteArray("7\n");
    // The offered 0 is accepted but not written, so the file keeps its "-9"; in the row above, 7
    // does replace the garbage.
    QTest::newRow("negative counts as none") << QByteArray("-9") << qint64(0) << true << QByteArray("-9");
    // A folder in the file's place cannot be read as a number. The release is let through, but
    // what stands there stays as it was.
    QTest::newRow("unreadable is never overwritten") << QByteArray("<folder>") << qint64(7) << true << QByteArray("<folder>");
}

// Drives RollbackStore directly, so these cases run even without minisign or libsodium.
void tst_ReleaseSignature::rollbackStore()
{
    QFETCH(QByteArray, kept);
    QFETCH(qint64, offered);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, after);

    QTemporaryDir game;
    const QString path = game.filePath(RollbackStore::fileName());
    if (kept == "<folder>")
        QVERIFY(QDir(game.path()).mkdir(RollbackStore::fileName()));
    else if (kept != "<none>")
        QVERIFY(TestUtil::writeFile(path, kept));

    // Created only after the kept content is in place, as a launcher would find it at its start.
    RollbackStore store(game.path());
    QString reason;
    QCOMPARE(store.accept(offered, &reason), accepted);
    QCOMPARE(reason.isEmpty(), accepted);
    // The row's "<folder>" is a marker and not content, so here the test asks whether the folder
    // is still there.
    if (after == "<folder>")
        QVERIFY(QFileInfo(path).isDir());
    else
        QCOMPARE(TestUtil::readFile(path), after);
    QCOMPARE(folderEntries(game.path()), QStringList{RollbackStore::fileName()}); // no stray temporary file
}

// The macro needs only the class definition, so the test functions defined below it run too. The
// guiless form makes no GUI application, so no display is needed.
QTEST_GUILESS_MAIN(tst_ReleaseSignature)
void tst_ReleaseSignature::expiry_data()
{
    QTest::addColumn<QString>("comment");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<SignatureFault>("fault");
    using F = SignatureFault;
    QTest::newRow("no expiry, far future") << "timestamp:1700000000" << qint64(4000000000) << F::None;
    // This row and the next fix the limit: 1700003599 is accepted and 1700003600 refused, so a
    // release is valid only while now is less than its expiry.
    QTest::newRow("a second before") << "timestamp:1700000000\texpires:1700003600" << qint64(1700003599) << F::None;
    QTest::newRow("at the second") << "timestamp:1700000000\texpires:1700003600" << qint64(1700003600) << F::Expired;
    // Here the expiry comes first and a blank separates the fields: neither the order nor the kind
    // of separator may matter.
    QTest::newRow("after, space separated") << "expires:1700003600 timestamp:1700000000" << qint64(1800000000) << F::Expired;
    // In this row and the next three now is 1, before any expiry named, so the refusal comes from
    // an expiry that cannot be read and not from one that has passed.
    QTest::newRow("two expiries") << "timestamp:1 expires:1700003600 expires:1900000000" << qint64(1) << F::BadExpiry;
    QTest::newRow("not a number") << "timestamp:1 expires:30d" << qint64(1) << F::BadExpiry;
    QTest::newRow("empty") << "timestamp:1 expires:" << qint64(1) << F::BadExpiry;
    QTest::newRow("past 64 bits") << "timestamp:1 expires:99999999999999999999" << qint64(1) << F::BadExpiry;
}

// The expiry is read from the signed trusted comment; an expired or unreadable one is refused
// and leaves nothing behind, so a later, valid release is not blocked by it.
void tst_ReleaseSignature::expiry()
{
    QFETCH(QString, comment);
    QFETCH(qint64, now);
    QFETCH(SignatureFault, fault);
    if (MinisignTool::program().isEmpty() || !SignCrypto::signatureCryptoAvailable())
        QSKIP("needs minisign, and libsodium in this build");
    QTemporaryDir server;
    QTemporaryDir game;
    const QString path = server.filePath("version.xml");
    QVERIFY(TestUtil::writeFile(path, Manifest));
    QVERIFY(MinisignTool::sign(operatorKey, path, {"-t", comment}));
    // The time is passed in, so the rows give the same result whatever the machine's clock says.
    const SignatureCheck check = checkSignedRelease(Manifest, TestUtil::readFile(path + ".minisig"),
                                                    operatorKey.publicLine, game.path(), now);
    QCOMPARE(check.fault, fault);
    // 1700000000 is 22:13:20 UTC on 14 November 2023, and the 3600 seconds added make it 23:13:20.
    // The reason must give both forms.
    if (fault == SignatureFault::Expired) {
        // Support reads when it ended.
        QVERIFY2(check.reason.contains("2023-11-14T23:13:20Z") && check.reason.contains("1700003600"),
                 qPrintable(check.reason));
    }
    // Only refusals are checked for an empty folder, since an accepted release leaves its
    // timestamp there.
    if (fault != SignatureFault::None)
        QCOMPARE(folderEntries(game.path()), QStringList());
}

void tst_ReleaseSignature::keyLists_data()
{
    QTest::addColumn<QByteArray>("keys"); // "<op>" and "<other>" stand for the two lines
    QTest::addColumn<bool>("byOther");
    QTest::addColumn<SignatureFault>("fault");
    using F = SignatureFault;
    QTest::newRow("one key") << QByteArray("<op>") << false << F::None;
    // The signer is the second entry, so the check may not stop at the first key that does not
    // match.
    QTest::newRow("two keys, signed by the second") << QByteArray("<other>;<op>") << false << F::None;
    // The newline at the end must not count as an empty, and so invalid, third key.
    QTest::newRow("two keys, newline") << QByteArray("<op>\n<other>\n") << true << F::None;
    QTest::newRow("two keys, spaces") << QByteArray(" <op> ; <other> ") << true << F::None;
    QTest::newRow("neither key") << QByteArray("<op>") << true << F::ForeignKey;
    // The valid first key did sign this manifest, yet one bad entry spoils the whole list; a
    // mistyped key is reported at once and not only when it is needed.
    QTest::newRow("one entry not a key") << QByteArray("<op>;RWQnotakey") << false << F::BadKey;
    // A list without a single key is a bad key, not a foreign signature: there is nothing to
    // compare the signer with.
    QTest::newRow("only separators") << QByteArray(";;") << false << F::BadKey;
}

// Calls verifyMinisign directly, without a game folder, so no timestamp is kept and only the
// choice among the keys is tested.
void tst_ReleaseSignature::keyLists()
{
    // This local list hides the member of the same name, the folder with the key files, for the
    // rest of the function.
    QFETCH(QByteArray, keys);
    QFETCH(bool, byOther);
    QFETCH(SignatureFault, fault);
    if (MinisignTool::program().isEmpty() || !SignCrypto::signatureCryptoAvailable())
        QSKIP("needs minisign, and libsodium in this build");
    QTemporaryDir server;
    const QString path = server.filePath("version.xml");
    QVERIFY(TestUtil::writeFile(path, Manifest));
    QVERIFY(MinisignTool::sign(byOther ? otherKey : operatorKey, path));
    // Key lines are base64 and contain no '<', so text put in by the first replacement cannot be
    // hit by the second.
    keys.replace("<other>", otherKey.publicLine).replace("<op>", operatorKey.publicLine);
    const SignatureCheck check = verifyMinisign(Manifest, TestUtil::readFile(path + ".minisig"), keys);
    QCOMPARE(check.fault, fault);
}

#include "tst_releasesignature.moc"
