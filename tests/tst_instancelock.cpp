// Two launchers never update one game folder at once, and a launcher that died (killed, or
// ended through the immediate-exit paths) never blocks later starts.
#include "core/platform/instancelock.h"
#include "support/scratchfilesystem.h"
#include "support/testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cstdio>

namespace {
const QString Key = QStringLiteral("0f0e0d0c-0b0a-4908-8706-050403020100");
}

class TestInstanceLock : public QObject
{
    Q_OBJECT

private:
    // Starts a copy of this test binary that takes the lock, says so, and waits to be killed.
    bool startHolder(QProcess &holder, const QString &folder)
    {
        holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold"), folder});
        return holder.waitForReadyRead(10000) && holder.readAll().contains("locked");
    }

private slots:
    void secondLauncherIsRefusedWhileFirstRuns()
    {
        QTemporaryDir dir;
        QProcess holder;
        QVERIFY(startHolder(holder, dir.path()));
        InstanceLock second(dir.path(), Key);
        QCOMPARE(second.acquire(300), InstanceLock::Result::HeldElsewhere);
        QVERIFY(!second.isLocked());
        holder.kill();
        holder.waitForFinished();
    }

    void deadHolderDoesNotBlock_data()
    {
        QTest::addColumn<bool>("idReused");
        QTest::newRow("killed") << false;
        // The system may give the dead holder's process id to a new process (under wine the
        // next launcher got it): a lock judged by the id it names would still look held.
        QTest::newRow("killed, its process id now a live launcher's") << true;
    }

    void deadHolderDoesNotBlock()
    {
        QFETCH(bool, idReused);
        QTemporaryDir dir;
        QProcess holder;
        QVERIFY(startHolder(holder, dir.path()));
        holder.kill(); // no destructor runs
        holder.waitForFinished();
        // On unix the file stays behind; on Windows the system removes it with its last handle.
        const QString left = dir.filePath(QStringLiteral(".pellwick-") + Key + QStringLiteral(".lock"));
#ifndef Q_OS_WIN
        QVERIFY(QFile::exists(left)); // the leftover this row is about
#endif
        if (idReused) {
            // In the form a process-id lock keeps: id, program name, host.
            QVERIFY(TestUtil::writeFile(left, QByteArray::number(QCoreApplication::applicationPid()) + '\n'
                                            + QCoreApplication::applicationName().toUtf8() + '\n'
                                            + QHostInfo::localHostName().toUtf8() + '\n'));
        }
        InstanceLock next(dir.path(), Key);
        QCOMPARE(next.acquire(0), InstanceLock::Result::Locked);
    }

    void unwritableFolderIsNotALock_data()
    {
        QTest::addColumn<bool>("full");
        QTest::newRow("read-only") << false;
        QTest::newRow("full") << true;
    }

    // A folder the lock cannot be made in is said at once, never taken for another launcher.
    void unwritableFolderIsNotALock()
    {
        QFETCH(bool, full);
        ScratchFileSystem disk(256 * 1024);
        if (!disk.isMounted())
            QSKIP(qPrintable(disk.whyNot()));
        QVERIFY(full ? disk.fill() : disk.makeReadOnly());
        InstanceLock lock(disk.path(), Key);
        QCOMPARE(lock.acquire(60000), InstanceLock::Result::NotWritable);
        QVERIFY(!lock.isLocked());
        QVERIFY(!QFile::exists(lock.fileName()));
    }

    void successorWaitsForPredecessorToQuit()
    {
        QTemporaryDir dir;
        QProcess holder;
        QVERIFY(startHolder(holder, dir.path()));
        // The holder takes half a second to quit, like a launcher that just swapped itself.
        holder.write("quit\n");
        QVERIFY(holder.waitForBytesWritten(5000));
        InstanceLock successor(dir.path(), Key);
        QVERIFY(successor.tryLock(10000));
        holder.waitForFinished();
    }

    void releasedLockCanBeTakenAgain()
    {
        QTemporaryDir dir;
        {
            InstanceLock first(dir.path(), Key);
            QVERIFY(first.tryLock(0));
            QVERIFY(first.fileName().startsWith(dir.path()));
            QVERIFY(first.fileName().contains(Key));
        }
        // Given back whole: nothing of it stays in the game folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        InstanceLock again(dir.path(), Key);
        QVERIFY(again.tryLock(0));
        again.unlock();
        QVERIFY(!again.isLocked());
        QVERIFY(!QFile::exists(again.fileName()));
    }
};

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--hold") == 0) {
        QCoreApplication app(argc, argv);
        InstanceLock lock(QString::fromLocal8Bit(argv[2]), Key);
        if (!lock.tryLock(0))
            return 1;
        std::printf("locked\n");
        std::fflush(stdout);
        char line[16];
        std::fgets(line, sizeof line, stdin); // any line (or the kill) ends the holder
        QThread::msleep(500);
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestInstanceLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instancelock.moc"
