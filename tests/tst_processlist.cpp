#include "core/platform/processlist.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

// Runs copies of a sleeping program under game-like names and looks for them in the process list.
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
    if (!QFile::copy(QStringLiteral(PELLWICK_SLEEPER), path))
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

#ifdef Q_OS_WIN
    // The tool-help listing follows no order a caller could rely on: either one is right,
    // as long as it is one of them.
    QTRY_VERIFY(Platform::findProcessId(L"Game.exe") != 0);
    const int found = Platform::findProcessId(L"Game.exe");
    QVERIFY(found == int(first) || found == int(second));
#else
    // The listing is in pid order; pids may wrap, so the later start can hold the lower one.
    QTRY_COMPARE(Platform::findProcessId(L"Game.exe"), int(qMin(first, second)));
#endif
}

void TestProcessList::nameOfFileNotNameStartedBy()
{
#ifdef Q_OS_WIN
    QSKIP("a symbolic link to a program is a Unix way of starting it under another name");
#endif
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

#ifdef Q_OS_WIN
    // Windows keeps a running image from being deleted, but not from being renamed; the
    // process keeps the name it was started under.
    QVERIFY(!QFile::remove(game));
    QVERIFY(QFile::rename(game, dir->filePath(QStringLiteral("Renamed.exe"))));
#else
    QVERIFY(QFile::remove(game));
#endif
    QCOMPARE(Platform::findProcessId(L"Game.exe"), int(pid));
}

QTEST_GUILESS_MAIN(TestProcessList)
#include "tst_processlist.moc"
