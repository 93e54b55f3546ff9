// The launcher executable as players run it, updating a game folder from a real nginx on
// 127.0.0.1:18080 (the update server of the test build). It is watched from outside only:
// its status texts and trace on stderr, the files it leaves and nginx's access log.
#include "support/launcherprocess.h"
#include "support/nginxserver.h"
#include "support/testutil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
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

QString fileMd5(const QString &path)
{
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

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

// Relative paths of the files below root, "version.xml" at the top left out.
QStringList filesBelow(const QString &root)
{
    QStringList list;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString rel = QDir(root).relativeFilePath(it.next());
        if (rel != Manifest)
            list << rel;
    }
    list.sort();
    return list;
}

void writeManifestFolder(const QDir &dir, int depth, QString *xml)
{
    const QString indent(depth * 2, QLatin1Char(' '));
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &file : files) {
        if (depth == 1 && file.fileName() == Manifest)
            continue;
        *xml += indent + QStringLiteral("<FileProperties FileName=\"%1\" md5=\"%2\" Size=\"%3\"/>\n")
                             .arg(file.fileName().toHtmlEscaped(), fileMd5(file.filePath()))
                             .arg(file.size());
    }
    const QFileInfoList folders = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo &folder : folders) {
        *xml += indent + QStringLiteral("<FolderProperties FolderName=\"%1\">\n").arg(folder.fileName().toHtmlEscaped());
        writeManifestFolder(QDir(folder.filePath()), depth + 1, xml);
        *xml += indent + QStringLiteral("</FolderProperties>\n");
    }
}

// The manifest of a published folder, from what lies in it on disk.
bool publishManifest(const QString &root)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FolderProperties FolderName=\".\">\n");
    writeManifestFolder(QDir(root), 1, &xml);
    xml += QStringLiteral("</FolderProperties>\n");
    return TestUtil::writeFile(QDir(root).filePath(Manifest), xml.toUtf8());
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
    std::unique_ptr<QTemporaryDir> work;
    std::unique_ptr<NginxServer> nginx;
    std::unique_ptr<LauncherProcess> launcher;

    QString game(const QString &rel = QString()) const { return work->filePath(QStringLiteral("game/") + rel); }
    QString published(const QString &rel = QString()) const
    {
        return work->filePath(QStringLiteral("published/") + rel);
    }

    bool startNginx(qint64 rateLimit = 0)
    {
        if (!publishManifest(published()))
            return false;
        NginxServer::Options options;
        options.root = published();
        options.rateLimit = rateLimit;
        nginx = std::make_unique<NginxServer>(options);
        QString error;
        if (!nginx->start(&error)) {
            qWarning().noquote() << "nginx:" << error;
            return false;
        }
        return true;
    }

    bool startLauncher()
    {
        launcher = std::make_unique<LauncherProcess>(QStringLiteral(PELLWICK_LAUNCHER), game(),
                                                     work->filePath(QStringLiteral("home")));
        QString error;
        if (!launcher->start(&error)) {
            qWarning().noquote() << error;
            return false;
        }
        return true;
    }

    // The first published file that the game folder lacks or holds with other bytes; empty
    // when every one is there, byte for byte.
    QString firstMismatch() const
    {
        for (const QString &rel : filesBelow(published())) {
            if (!QFileInfo::exists(game(rel)))
                return rel + QStringLiteral(" is missing");
            if (fileMd5(game(rel)) != fileMd5(published(rel)))
                return rel + QStringLiteral(" differs");
        }
        return QString();
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<QProcess::ExitStatus>();
    }

    void init()
    {
        work = std::make_unique<QTemporaryDir>();
        QVERIFY(work->isValid());
        QVERIFY(QDir().mkpath(game()));
        QVERIFY(QDir().mkpath(published()));
        QVERIFY(QDir().mkpath(work->filePath(QStringLiteral("home"))));
    }

    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            if (launcher)
                qWarning().noquote() << "launcher status:" << launcher->statusLines().join(QStringLiteral(" | "))
                                     << "\nlauncher output:\n" << launcher->output().right(8000);
            if (nginx) {
                QStringList log;
                for (const NginxServer::Request &r : nginx->requests())
                    log << QStringLiteral("%1 %2 %3 %4").arg(r.status).arg(r.method, r.path).arg(r.bodyBytes);
                qWarning().noquote() << "nginx access log:\n" << log.join(QLatin1Char('\n'))
                                     << "\nnginx error log:\n" << nginx->errorLog().right(4000);
            }
        }
        launcher.reset();
        nginx.reset();
        work.reset();
    }

    void oneChangedFileIsFetchedOnce()
    {
        const QMap<QString, QByteArray> upToDate = {
            {QStringLiteral("Main.exe"), "client image"},
            {QStringLiteral("Data/zeph.ini"), "[Zeph]\nRes=1\n"},
            {QStringLiteral("Data/map.dat"), QByteArray(70000, 'm')},
        };
        for (auto it = upToDate.cbegin(); it != upToDate.cend(); ++it) {
            QVERIFY(TestUtil::writeFile(published(it.key()), it.value()));
            QVERIFY(TestUtil::writeFile(game(it.key()), it.value()));
        }
        QVERIFY(writeLargeFile(published(QStringLiteral("Data/item.pak")), 3 * MiB + 5, 1));
        // Same size, other bytes: only the digest tells.
        QVERIFY(writeLargeFile(game(QStringLiteral("Data/item.pak")), 3 * MiB + 5, 2));
        QVERIFY(startNginx());
        QVERIFY(startLauncher());

        QTRY_VERIFY_WITH_TIMEOUT(launcher->hasStatus(Success), Patience);
        QVERIFY(launcher->isRunning());
        QCOMPARE(launcher->statusLines().first(), Connecting);
        QCOMPARE(launcher->statusLines().last(), Success);
        QVERIFY(launcher->hasStatus(QStringLiteral("Kiểm tra tập tin hiện tại")));
        // The fetched file is checked again by a second pass, which finds nothing.
        QCOMPARE(launcher->traceCount(QStringLiteral("Updater::Stage2")), 2);
        QCOMPARE(fileMd5(game(QStringLiteral("Data/item.pak"))), fileMd5(published(QStringLiteral("Data/item.pak"))));
        const QString mismatch = firstMismatch();
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

        QTRY_COMPARE(nginx->getCount(QStringLiteral("/zeph2/Data/item.pak")), 1);
        QCOMPARE(nginx->getCount(QStringLiteral("/zeph2/version.xml")), 1);
        QCOMPARE(nginx->requests().size(), 2); // up-to-date files are never asked for
        for (const NginxServer::Request &r : nginx->requests())
            QCOMPARE(r.status, 200);
    }

    void nestedFoldersAndALargeFileIntoAnEmptyFolder()
    {
        const qint64 bigSize = 100 * MiB + 12345;
        QVERIFY(writeLargeFile(published(QStringLiteral("Data/big.pak")), bigSize, 7));
        QVERIFY(TestUtil::writeFile(published(QStringLiteral("Main.exe")), "client image"));
        QVERIFY(TestUtil::writeFile(published(QStringLiteral("Data/empty.dat")), QByteArray()));
        QVERIFY(TestUtil::writeFile(published(QStringLiteral("Data/Maps/town.map")), QByteArray(5000, 't')));
        QVERIFY(writeLargeFile(published(QStringLiteral("Data/Maps/Region 1/field.map")), MiB + 1, 3));
        QVERIFY(TestUtil::writeFile(published(QStringLiteral("Sound/bgm/theme 01.ogg")), QByteArray(1023, 'o')));
        QVERIFY(TestUtil::writeFile(published(QStringLiteral("Data/Textures/a.tex")), "texture"));
        QVERIFY(startNginx());
        QVERIFY(startLauncher());

        QTRY_VERIFY_WITH_TIMEOUT(launcher->hasStatus(Success), Patience);
        QVERIFY(launcher->isRunning());
        QCOMPARE(QFileInfo(game(QStringLiteral("Data/big.pak"))).size(), bigSize);
        const QString mismatch = firstMismatch();
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(launcher->traceCount(QStringLiteral("Updater::Stage2")), 2);
        // Each file crossed the network once: nothing was fetched again by the second pass.
        for (const QString &rel : filesBelow(published()))
            QTRY_COMPARE(nginx->getCount(QStringLiteral("/zeph2/") + rel), 1);
    }

    void aStallThatRecovers()
    {
        // 3 MiB/s makes the 24 MiB file take about 8 s, so the stall is sure to hit it.
        const qint64 size = 24 * MiB;
        const QString rel = QStringLiteral("Data/stream.pak");
        QVERIFY(writeLargeFile(published(rel), size, 11));
        QVERIFY(TestUtil::writeFile(published(QStringLiteral("Main.exe")), "client image"));
        QVERIFY(startNginx(3 * MiB));
        QVERIFY(startLauncher());

        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(game(rel)).size() >= MiB, Patience);
        QVERIFY(!launcher->hasStatus(Success));
        // Longer than the launcher's 5 s of patience: it gives up on the connection and asks
        // again while nginx is still frozen, and is answered once nginx runs again.
        QVERIFY(nginx->stallFor(7000));
        QTRY_VERIFY_WITH_TIMEOUT(launcher->traceCount(QStringLiteral("Downloader::Reconnect")) >= 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!nginx->isPaused(), 20000);

        QTRY_VERIFY_WITH_TIMEOUT(launcher->hasStatus(Success), Patience);
        QVERIFY(launcher->isRunning());
        QCOMPARE(QFileInfo(game(rel)).size(), size);
        QCOMPARE(fileMd5(game(rel)), fileMd5(published(rel)));
        const QString mismatch = firstMismatch();
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

        // The cut transfer and the complete one that replaced it.
        QTRY_COMPARE(nginx->getCount(QStringLiteral("/zeph2/") + rel), 2);
        int complete = 0;
        int cut = 0;
        for (const NginxServer::Request &r : nginx->requests()) {
            if (r.path != QStringLiteral("/zeph2/") + rel)
                continue;
            complete += r.bodyBytes == size;
            cut += r.bodyBytes < size;
        }
        QCOMPARE(complete, 1);
        QCOMPARE(cut, 1);
    }

    void serverDown()
    {
        QVERIFY2(portRefuses(18080), "something else listens on 127.0.0.1:18080");
        QVERIFY(TestUtil::writeFile(game(QStringLiteral("Main.exe")), "client image"));
        QVERIFY(startLauncher());
        QSignalSpy ended(&launcher->process(), SIGNAL(finished(int, QProcess::ExitStatus)));

        QTRY_VERIFY_WITH_TIMEOUT(launcher->hasStatus(ServerDown), Patience);
        QVERIFY(!launcher->hasStatus(Success));
        // The window stays up for the player; an update that could not start is no reason to end.
        QVERIFY(!ended.wait(2000));
        QVERIFY(launcher->isRunning());
        QCOMPARE(TestUtil::readFile(game(QStringLiteral("Main.exe"))), QByteArray("client image"));
        QVERIFY(!QFileInfo::exists(game(Manifest)));
    }
};

QTEST_GUILESS_MAIN(TestE2eUpdate)
#include "tst_e2e_update.moc"
