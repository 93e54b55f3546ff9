// Two launchers never update one game folder at once, and a launcher that died (killed, or
// ended through the immediate-exit paths) never blocks later starts.
#include "core/instancelock.h"

#include <QCoreApplication>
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
        QVERIFY(!second.tryLock(300));
        holder.kill();
        holder.waitForFinished();
    }

    void deadHolderDoesNotBlock()
    {
        QTemporaryDir dir;
        QProcess holder;
        QVERIFY(startHolder(holder, dir.path()));
        holder.kill(); // SIGKILL: no destructor, the lock file stays behind
        holder.waitForFinished();
        InstanceLock next(dir.path(), Key);
        QVERIFY(next.tryLock(0));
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
        InstanceLock again(dir.path(), Key);
        QVERIFY(again.tryLock(0));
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
