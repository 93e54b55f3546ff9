#include "core/platform/processlist.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

// Runs copies of /bin/sleep under game-like names and looks for them in the process list.
class TestProcessList : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void matchesWholeNameExactly_data();
    void matchesWholeNameExactly();
    void firstInListingWins();
    void nameOfFileNotNameStartedBy();
    void deletedExecutableStillFound();

private:
    QString copySleep(const QString &name);
    qint64 start(const QString &program);

    std::unique_ptr<QTemporaryDir> dir;
    std::vector<std::unique_ptr<QProcess>> processes;
};

void TestProcessList::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestProcessList::cleanup()
{
    for (const auto &process : processes) {
        process->kill();
        process->waitForFinished();
    }
    processes.clear();
    dir.reset();
}

QString TestProcessList::copySleep(const QString &name)
{
    const QString path = dir->filePath(name);
    if (!QFile::copy(QStringLiteral("/bin/sleep"), path))
        return QString();
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    return path;
}

qint64 TestProcessList::start(const QString &program)
{
    processes.push_back(std::make_unique<QProcess>());
    QProcess &process = *processes.back();
    process.start(program, {QStringLiteral("30")});
    return process.waitForStarted() ? process.processId() : 0;
}

void TestProcessList::matchesWholeNameExactly_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");

    QTest::newRow("exact") << "Game.exe" << true;
    QTest::newRow("other case") << "game.exe" << false;
    QTest::newRow("upper case") << "GAME.EXE" << false;
    QTest::newRow("longer") << "Game.exe.bak" << false;
    QTest::newRow("tail only") << "ame.exe" << false;
    QTest::newRow("no extension") << "Game" << false;
    QTest::newRow("with folder") << "/Game.exe" << false;
    QTest::newRow("empty") << "" << false;
}

void TestProcessList::matchesWholeNameExactly()
{
    QFETCH(QString, name);
    QFETCH(bool, found);

    const qint64 pid = start(copySleep(QStringLiteral("Game.exe")));
    QVERIFY(pid > 0);
    QTRY_COMPARE(Platform::findProcessId(L"Game.exe"), int(pid));

    QCOMPARE(Platform::findProcessId(name.toStdWString()), found ? int(pid) : 0);
}

void TestProcessList::firstInListingWins()
{
    const QString game = copySleep(QStringLiteral("Game.exe"));
    const qint64 first = start(game);
    const qint64 second = start(game);
    QVERIFY(first > 0 && second > 0);

    // The listing is in pid order; pids may wrap, so the later start can hold the lower one.
    QTRY_COMPARE(Platform::findProcessId(L"Game.exe"), int(qMin(first, second)));
}

void TestProcessList::nameOfFileNotNameStartedBy()
{
    const QString game = copySleep(QStringLiteral("Game.exe"));
    const QString alias = dir->filePath(QStringLiteral("Launcher.exe"));
    QVERIFY(QFile::link(game, alias));

    const qint64 pid = start(alias);
    QVERIFY(pid > 0);
    QTRY_COMPARE(Platform::findProcessId(L"Game.exe"), int(pid));
    QCOMPARE(Platform::findProcessId(L"Launcher.exe"), 0);
}

void TestProcessList::deletedExecutableStillFound()
{
    const QString game = copySleep(QStringLiteral("Game.exe"));
    const qint64 pid = start(game);
    QVERIFY(pid > 0);
    QTRY_COMPARE(Platform::findProcessId(L"Game.exe"), int(pid));

    QVERIFY(QFile::remove(game));
    QCOMPARE(Platform::findProcessId(L"Game.exe"), int(pid));
}

QTEST_GUILESS_MAIN(TestProcessList)
#include "tst_processlist.moc"
