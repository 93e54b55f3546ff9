// The launcher executable as players run it, updating a game folder from a real nginx on
// 127.0.0.1:18080 (the update server of the test build). It is watched from outside only:
// its status texts and trace on stderr, the files it leaves and nginx's access log.
#include "core/publish/compressedcopy.h"
#include "core/publish/manifestwriter.h"
#include "core/update/filedigest.h"
#include "support/e2efixture.h"
#include "support/testutil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {

const QString Connecting = QStringLiteral("Đang kết nối máy chủ");
const QString Success = QStringLiteral("Cập nhật thành công! Bạn có thể vào game bây giờ!");
const QString ServerDown = QStringLiteral("Không thể kết nối máy chủ cập nhật");
const QString Manifest = QStringLiteral("version.xml");
const qint64 MiB = 1024 * 1024;
// Generous: a debug build hashes and writes 100 MB twice while sharing the machine.
const int Patience = 120000;

// A large file made quickly: one random-looking block repeated, each copy stamped with its
// index, so no two blocks are alike and a misplaced or repeated block changes the digest.
bool writeLargeFile(const QString &path, qint64 size, quint32 seed)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(int(MiB), Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (char &c : block) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    for (qint64 written = 0, index = 0; written < size; ++index) {
        const QByteArray stamp = QByteArray::number(index).rightJustified(16, '#');
        block.replace(0, stamp.size(), stamp);
        const qint64 n = qMin<qint64>(block.size(), size - written);
        if (f.write(block.constData(), n) != n)
            return false;
        written += n;
    }
    return true;
}

// Relative paths of the files below root, "version.xml" and the digest cache at the top and the
// operators' block maps left out.
QStringList filesBelow(const QString &root)
{
    QStringList list;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString rel = QDir(root).relativeFilePath(it.next());
        if (rel != Manifest && rel != Manifest + QStringLiteral(".gz")
            && rel != QLatin1String(".pellwick-digests") && !rel.endsWith(QLatin1String(".pellwick-blockmap")))
            list << rel;
    }
    list.sort();
    return list;
}

// Publishes root the way an operator does, with the operators' tool's own code: the
// launcher must bring a game folder in line with exactly that manifest.
bool publishManifest(const QString &root)
{
    const QString manifest = QDir(root).filePath(Manifest);
    const PublishResult result = publishFolder(root, manifest);
    for (const PublishProblem &problem : result.problems)
        qWarning().noquote() << "publish:" << problem.toString();
    return result.problems.isEmpty() && TestUtil::writeFile(manifest, result.manifest)
        && writeCompressedCopy(manifest, result.manifest);
}

bool portRefuses(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), port);
    return !probe.waitForConnected(2000);
}

} // namespace

class TestE2eUpdate : public QObject
{
    Q_OBJECT

private:
    E2eFixture e2e{QStringLiteral(PELLWICK_LAUNCHER)};

    bool startNginx(qint64 rateLimit = 0)
    {
        if (!publishManifest(e2e.published()))
            return false;
        NginxServer::Options options;
        options.rateLimit = rateLimit;
        return e2e.startNginx(options);
    }

    // The first published file that the game folder lacks or holds with other bytes; empty
    // when every one is there, byte for byte.
    QString firstMismatch() const
    {
        for (const QString &rel : filesBelow(e2e.published())) {
            if (!QFileInfo::exists(e2e.game(rel)))
                return rel + QStringLiteral(" is missing");
            if (FileMd5(e2e.game(rel)) != FileMd5(e2e.published(rel)))
                return rel + QStringLiteral(" differs");
        }
        return QString();
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<QProcess::ExitStatus>();
    }

    void init() { QVERIFY(e2e.setUp()); }
    void cleanup() { e2e.tearDown(); }

    void oneChangedFileIsFetchedOnce()
    {
        const QMap<QString, QByteArray> upToDate = {
            {QStringLiteral("Main.exe"), "client image"},
            {QStringLiteral("Data/zeph.ini"), "[Zeph]\nRes=1\n"},
            {QStringLiteral("Data/map.dat"), QByteArray(70000, 'm')},
        };
        for (auto it = upToDate.cbegin(); it != upToDate.cend(); ++it) {
            QVERIFY(TestUtil::writeFile(e2e.published(it.key()), it.value()));
            QVERIFY(TestUtil::writeFile(e2e.game(it.key()), it.value()));
        }
        QVERIFY(writeLargeFile(e2e.published(QStringLiteral("Data/item.pak")), 3 * MiB + 5, 1));
        // Same size, other bytes: only the digest tells.
        QVERIFY(writeLargeFile(e2e.game(QStringLiteral("Data/item.pak")), 3 * MiB + 5, 2));
        QVERIFY(startNginx());
        QVERIFY(e2e.startLauncher());

        QTRY_VERIFY_WITH_TIMEOUT(e2e.launcher->hasStatus(Success), Patience);
        QVERIFY(e2e.launcher->isRunning());
        QCOMPARE(e2e.launcher->statusLines().first(), Connecting);
        QCOMPARE(e2e.launcher->statusLines().last(), Success);
        QVERIFY(e2e.launcher->hasStatus(QStringLiteral("Kiểm tra tập tin hiện tại")));
        // The fetched file is checked again by a second pass, which finds nothing.
        QCOMPARE(e2e.launcher->traceCount(QStringLiteral("Updater::Stage2")), 2);
        QCOMPARE(FileMd5(e2e.game(QStringLiteral("Data/item.pak"))), FileMd5(e2e.published(QStringLiteral("Data/item.pak"))));
        const QString mismatch = firstMismatch();
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

        QTRY_COMPARE(e2e.nginx->getCount(QStringLiteral("/zeph2/Data/item.pak")), 1);
        QCOMPARE(e2e.nginx->getCount(QStringLiteral("/zeph2/version.xml")), 1);
        QCOMPARE(e2e.nginx->requests().size(), 2); // up-to-date files are never asked for
        for (const NginxServer::Request &r : e2e.nginx->requests())
            QCOMPARE(r.status, 200);
    }

    void nestedFoldersAndALargeFileIntoAnEmptyFolder()
    {
        const qint64 bigSize = 100 * MiB + 12345;
        QVERIFY(writeLargeFile(e2e.published(QStringLiteral("Data/big.pak")), bigSize, 7));
        QVERIFY(TestUtil::writeFile(e2e.published(QStringLiteral("Main.exe")), "client image"));
        QVERIFY(TestUtil::writeFile(e2e.published(QStringLiteral("Data/empty.dat")), QByteArray()));
        QVERIFY(TestUtil::writeFile(e2e.published(QStringLiteral("Data/Maps/town.map")), QByteArray(5000, 't')));
        QVERIFY(writeLargeFile(e2e.published(QStringLiteral("Data/Maps/Region 1/field.map")), MiB + 1, 3));
        QVERIFY(TestUtil::writeFile(e2e.published(QStringLiteral("Sound/bgm/theme 01.ogg")), QByteArray(1023, 'o')));
        QVERIFY(TestUtil::writeFile(e2e.published(QStringLiteral("Data/Textures/a.tex")), "texture"));
        QVERIFY(startNginx());
        QVERIFY(e2e.startLauncher());

        QTRY_VERIFY_WITH_TIMEOUT(e2e.launcher->hasStatus(Success), Patience);
        QVERIFY(e2e.launcher->isRunning());
        QCOMPARE(QFileInfo(e2e.game(QStringLiteral("Data/big.pak"))).size(), bigSize);
        const QString mismatch = firstMismatch();
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(e2e.launcher->traceCount(QStringLiteral("Updater::Stage2")), 2);
        // Several files were in flight at once, never more than six.
        int inFlight = 0;
        int most = 0;
        for (const QString &line : e2e.launcher->traceLines()) {
            if (line.startsWith(QStringLiteral("Downloader::DownloadFile")) && !line.endsWith(Manifest))
                most = qMax(most, ++inFlight);
            else if (line.startsWith(QStringLiteral("Downloader::FileFinished")) && inFlight > 0)
                --inFlight;
        }
        QVERIFY2(most > 1 && most <= 6, qPrintable(QString::number(most)));
        // The manifest travelled compressed.
        QTRY_VERIFY(!e2e.nginx->requests().isEmpty());
        QCOMPARE(e2e.nginx->requests().first().path, QStringLiteral("/zeph2/version.xml"));
        QCOMPARE(e2e.nginx->requests().first().bodyBytes,
                 QFileInfo(e2e.published(Manifest + QStringLiteral(".gz"))).size());
        // Each file crossed the network once: nothing was fetched again by the second pass.
        for (const QString &rel : filesBelow(e2e.published()))
            QTRY_COMPARE(e2e.nginx->getCount(QStringLiteral("/zeph2/") + rel), 1);
    }

    void aStallThatRecovers()
    {
        // 3 MiB/s makes the 24 MiB file take about 8 s, so the stall is sure to hit it.
        const qint64 size = 24 * MiB;
        const QString rel = QStringLiteral("Data/stream.pak");
        QVERIFY(writeLargeFile(e2e.published(rel), size, 11));
        QVERIFY(TestUtil::writeFile(e2e.published(QStringLiteral("Main.exe")), "client image"));
        QVERIFY(startNginx(3 * MiB));
        QVERIFY(e2e.startLauncher());

        // The bytes gather beside the file until all of them are there.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(e2e.game(rel + QStringLiteral(".pellwick-part"))).size() >= MiB, Patience);
        QVERIFY(!QFileInfo::exists(e2e.game(rel)));
        QVERIFY(!e2e.launcher->hasStatus(Success));
        // Longer than the launcher's 5 s of patience: it gives up on the connection and asks
        // for the rest while nginx is still frozen, and is answered once nginx runs again.
        QVERIFY(e2e.nginx->stallFor(7000));
        QTRY_VERIFY_WITH_TIMEOUT(e2e.launcher->traceCount(QStringLiteral("Downloader::Reconnect")) >= 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!e2e.nginx->isPaused(), 20000);

        QTRY_VERIFY_WITH_TIMEOUT(e2e.launcher->hasStatus(Success), Patience);
        QVERIFY(e2e.launcher->isRunning());
        QCOMPARE(QFileInfo(e2e.game(rel)).size(), size);
        QCOMPARE(FileMd5(e2e.game(rel)), FileMd5(e2e.published(rel)));
        const QString mismatch = firstMismatch();
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

        // The cut transfer and the one that brought the rest: together not a byte more than the file.
        QTRY_COMPARE(e2e.nginx->getCount(QStringLiteral("/zeph2/") + rel), 2);
        QList<NginxServer::Request> transfers;
        for (const NginxServer::Request &r : e2e.nginx->requests()) {
            if (r.path == QStringLiteral("/zeph2/") + rel)
                transfers << r;
        }
        QCOMPARE(transfers.at(0).status, 200);
        QCOMPARE(transfers.at(1).status, 206);
        // nginx counts what it handed to the kernel, a little more than reached the launcher.
        QVERIFY(transfers.at(1).bodyBytes < size);
        QVERIFY(transfers.at(0).bodyBytes + transfers.at(1).bodyBytes <= size + size / 8);
        QVERIFY(!QFileInfo::exists(e2e.game(rel + QStringLiteral(".pellwick-part"))));
    }

    void serverDown()
    {
        QVERIFY2(portRefuses(18080), "something else listens on 127.0.0.1:18080");
        QVERIFY(TestUtil::writeFile(e2e.game(QStringLiteral("Main.exe")), "client image"));
        QVERIFY(e2e.startLauncher());
        QSignalSpy ended(&e2e.launcher->process(), SIGNAL(finished(int, QProcess::ExitStatus)));

        QTRY_VERIFY_WITH_TIMEOUT(e2e.launcher->hasStatus(ServerDown), Patience);
        QVERIFY(!e2e.launcher->hasStatus(Success));
        // The window stays up for the player; an update that could not start is no reason to end.
        QVERIFY(!ended.wait(2000));
        QVERIFY(e2e.launcher->isRunning());
        QCOMPARE(TestUtil::readFile(e2e.game(QStringLiteral("Main.exe"))), QByteArray("client image"));
        QVERIFY(!QFileInfo::exists(e2e.game(Manifest)));
    }
};

QTEST_GUILESS_MAIN(TestE2eUpdate)
#include "tst_e2e_update.moc"
