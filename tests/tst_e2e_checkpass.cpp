// The launcher executable against a real nginx: a manifest that cannot be used leaves the
// game folder as it was, and "--verify" reaches the check pass from the command line.
#include "core/publish/manifestwriter.h"
#include "core/platform/filestat.h"
#include "core/update/digestcache.h"
#include "support/e2efixture.h"
#include "support/testutil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTest>

namespace {
const QString Success = QStringLiteral("Cập nhật thành công! Bạn có thể vào game bây giờ!");
const QString ServerDown = QStringLiteral("Không thể kết nối máy chủ cập nhật");
// In milliseconds. It only bounds the waits: a QTRY check returns as soon as its condition holds.
const int Patience = 120000;
}

class TestE2eCheckPass : public QObject
{
    Q_OBJECT

    E2eFixture e2e{QStringLiteral(PELLWICK_LAUNCHER)};

    // Call it once the published files are written, since the manifest is built from what lies in
    // the folder at that moment. A problem reported by publishFolder or a failed write gives
    // false.
    bool publish()
    {
        const QString manifest = e2e.published(QStringLiteral("version.xml"));
        const PublishResult result = publishFolder(e2e.published(), manifest);
        return result.problems.isEmpty() && TestUtil::writeFile(manifest, result.manifest);
    }

private slots:
    void init() { QVERIFY(e2e.setUp()); }
    void cleanup() { e2e.tearDown(); }

    void truncatedManifestChangesNothing()
    {
        QVERIFY(TestUtil::writeFile(e2e.published(QStringLiteral("Main.exe")), "new client"));
        QVERIFY(publish());
        const QString manifest = e2e.published(QStringLiteral("version.xml"));
        QByteArray xml = TestUtil::readFile(manifest);
        // Cut only after publish() has written it, so the launcher meets a real manifest that
        // merely lacks its last ten bytes.
        QVERIFY(TestUtil::writeFile(manifest, xml.left(xml.size() - 10)));
        QVERIFY(TestUtil::writeFile(e2e.game(QStringLiteral("Main.exe")), "old client"));
        QVERIFY(TestUtil::writeFile(e2e.game(QStringLiteral("Pellwick_old.exe")), "previous launcher"));
        QVERIFY(e2e.startNginx());
        QVERIFY(e2e.startLauncher());

        QTRY_VERIFY_WITH_TIMEOUT(e2e.launcher->hasStatus(ServerDown), Patience);
        // The checks below are about things that must not happen, so a late success or file change
        // gets a second to show itself.
        QTest::qWait(1000);
        QVERIFY(!e2e.launcher->hasStatus(Success));
        QCOMPARE(TestUtil::readFile(e2e.game(QStringLiteral("Main.exe"))), QByteArray("old client"));
        QCOMPARE(TestUtil::readFile(e2e.game(QStringLiteral("Pellwick_old.exe"))), QByteArray("previous launcher"));
        // An intact local file alone would not rule out a download that was thrown away; the
        // access log does.
        QCOMPARE(e2e.nginx->getCount(QStringLiteral("/zeph2/Main.exe")), 0);
    }

    void verifyReadsPastTheCache_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("expected");
        // The cache vouches for the old copy, as if it were the published one: trusted...
        QTest::newRow("normal start") << QStringList() << QByteArray("old client");
        // ... unless the files are to be verified.
        QTest::newRow("--verify") << QStringList{QStringLiteral("--verify")} << QByteArray("new client");
    }

    // Both contents are 10 bytes long, so size cannot tell the old copy from the new one. Each row
    // ends in the success status, and only the bytes left on disk show whether the cache was
    // believed.
    void verifyReadsPastTheCache()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, expected);
        QVERIFY(TestUtil::writeFile(e2e.published(QStringLiteral("Main.exe")), "new client"));
        QVERIFY(publish());
        const QString local = e2e.game(QStringLiteral("Main.exe"));
        QVERIFY(TestUtil::writeFile(local, "old client"));
        DigestCache cache;
        // The file is statted after it was written, so the entry matches it as it lies there,
        // while the digest belongs to the published content.
        cache.insert(QStringLiteral("Main.exe"), Platform::statFile(local), md5Hex("new client"));
        // Must be on disk before the launcher starts, as that is a separate process.
        QVERIFY(cache.save(QDir(e2e.game()).canonicalPath()));
        QVERIFY(e2e.startNginx());
        QVERIFY(e2e.startLauncher(arguments));

        QTRY_VERIFY_WITH_TIMEOUT(e2e.launcher->hasStatus(Success), Patience);
        QCOMPARE(TestUtil::readFile(local), expected);
    }

private:
    static QString md5Hex(const QByteArray &content)
    {
        return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    }
};

QTEST_GUILESS_MAIN(TestE2eCheckPass)
#include "tst_e2e_checkpass.moc"
