// A release published and signed the way an operator does it (pellwick-manifest's publishing,
// then minisign), served by nginx over TLS with a certificate from the operator's own CA, and
// a launcher window that trusts only that CA and that key.
#include "gui/app/updater.h"
#include "core/publish/manifestwriter.h"
#include "core/net/downloader.h"
#include "support/downloaderdriver.h"
#include "support/minisigntool.h"
#include "support/nginxserver.h"
#include "support/testca.h"
#include "support/testutil.h"

#include <QDir>
#include <QDirIterator>
#include <QPushButton>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString Success = QStringLiteral("Cập nhật thành công! Bạn có thể vào game bây giờ!");
const QString ServerDown = QStringLiteral("Không thể kết nối máy chủ cập nhật");
const quint16 Port = 18443;
const int Patience = 60000;

// Relative paths and contents of the game files below root; the launcher's own records
// (manifest, digest cache, accepted release) left out.
QMap<QString, QByteArray> gameFiles(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString rel = QDir(root).relativeFilePath(it.next());
        // The leading dot is looked for on the whole relative path, so only names at the top are
        // left out: ".pellwick-release" is dropped, while "Data/.x" would count as a game file.
        if (!rel.startsWith(QLatin1Char('.')) && rel != QLatin1String("version.xml"))
            files.insert(rel, TestUtil::readFile(QDir(root).filePath(rel)));
    }
    return files;
}
}

class tst_E2eSignedRelease : public QObject
{
    Q_OBJECT

private slots:
    void overTls_data();
    void overTls();
};

void tst_E2eSignedRelease::overTls_data()
{
    QTest::addColumn<bool>("serverFromPinnedCa");
    QTest::newRow("certificate from the pinned CA") << true;
    QTest::newRow("certificate from another CA") << false;
}

void tst_E2eSignedRelease::overTls()
{
    QFETCH(bool, serverFromPinnedCa);
    if (MinisignTool::program().isEmpty() || TestCa::program().isEmpty() || !QSslSocket::supportsSsl())
        QSKIP("minisign, openssl or TLS support is missing");

    QTemporaryDir work;
    const QString root = QDir(work.path()).filePath(QStringLiteral("published"));
    // Covers a larger file, nested folders and a name with a space, which has to be escaped in the
    // request URL.
    const QMap<QString, QByteArray> release{{QStringLiteral("Main.exe"), QByteArray(300000, 'm')},
                                            {QStringLiteral("Data/Maps/a.pak"), "map a"},
                                            {QStringLiteral("Data/b c.txt"), "spaces"}};
    for (auto it = release.begin(); it != release.end(); ++it)
        QVERIFY(TestUtil::writeFile(QDir(root).filePath(it.key()), it.value()));
    // The game files are on disk and version.xml is not yet, so the manifest describes the release
    // without itself.
    const PublishResult published = publishFolder(root, QStringLiteral("version.xml"));
    QVERIFY(published.problems.isEmpty());
    QVERIFY(published.manifest.contains("sha256="));
    const QString manifest = QDir(root).filePath(QStringLiteral("version.xml"));
    // Written before signing, because the signature covers the exact bytes of the file and a later
    // change would void it.
    QVERIFY(TestUtil::writeFile(manifest, published.manifest));
    const MinisignTool::KeyPair key = MinisignTool::makeKeyPair(work.path(), QStringLiteral("operator"));
    QVERIFY(MinisignTool::sign(key, manifest)); // minisign's own trusted comment

    const TestCa::Issued pinned = TestCa::makeCa(work.path(), QStringLiteral("operator-ca"));
    const TestCa::Issued other = TestCa::makeCa(work.path(), QStringLiteral("other-ca"));
    QVERIFY(pinned.isValid() && other.isValid());
    // Both CAs exist in both rows and only the issuer changes, so the refusal in the second row
    // comes from trust and not from a malformed certificate.
    const TestCa::Issued server = TestCa::issueServer(serverFromPinnedCa ? pinned : other, work.path(),
                                                      QStringLiteral("server"));
    QVERIFY(server.isValid());

    NginxServer::Options options;
    options.root = root;
    options.port = Port;
    options.certificate = server.certificate;
    options.certificateKey = server.key;
    NginxServer nginx(options);
    QString error;
    QVERIFY2(nginx.start(&error), qPrintable(error));

    QTemporaryDir game;
    // The launcher is given no folder, so it works in the current directory. Being declared before
    // the window, this guard and the folder outlive it: locals are destroyed in reverse order.
    TestUtil::ScopedCurrentDir inGame(game.path());
    DownloaderOptions launcher = loopbackOptions(Port, QStringLiteral("https"));
    // The pinned CA goes in for both rows; in the second one the server's chain ends at a CA the
    // launcher does not hold.
    launcher.server.caPem = TestUtil::readFile(pinned.certificate);
    launcher.releaseKey = key.publicLine;
    Updater w(launcher);
    // The window is never shown or clicked: constructing it starts the update, and the wait runs
    // the event loop that carries it on.
    QTRY_COMPARE_WITH_TIMEOUT(TestUtil::statusLine(&w), serverFromPinnedCa ? Success : ServerDown, Patience);
    // Checked after either outcome, since an update server that cannot be reached must not keep
    // the player out of the game.
    QVERIFY(w.findChild<QPushButton *>(QStringLiteral("launchGame"))->isEnabled());

    if (!serverFromPinnedCa) {
        QVERIFY(gameFiles(game.path()).isEmpty());
        QVERIFY(nginx.requests().isEmpty()); // nothing was asked of a server the launcher does not trust
        return;
    }
    // Equality of the maps catches a missing file, an extra one and a changed byte alike.
    QCOMPARE(gameFiles(game.path()), release);
    QCOMPARE(nginx.getCount(QStringLiteral("/zeph2/version.xml.minisig")), 1);
}

QTEST_MAIN(tst_E2eSignedRelease)
#include "tst_e2e_signedrelease.moc"
