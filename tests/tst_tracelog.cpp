// The log a player sends to support: bounded, rotated once, and free of credentials.
#include "core/tracelog.h"
#include "support/testutil.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

class tst_TraceLog : public QObject
{
    Q_OBJECT

private slots:
    void scrubbed_data();
    void scrubbed();
    void boundedAndRotatedOnce();
    void messagesOfEveryThread();
    void defaultPathIsTheUsersLocalData();
};

void tst_TraceLog::scrubbed_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "Downloader::Connect" << "Downloader::Connect";
    QTest::newRow("address with credentials")
        << "Downloader::DownloadFile http://anonymous:s3cret@127.0.0.1:80/zeph2/version.xml"
        << "Downloader::DownloadFile http://127.0.0.1:80/zeph2/version.xml";
    QTest::newRow("https, user only") << "url https://anonymous@updates.example.org/zeph2/a b"
                                      << "url https://updates.example.org/zeph2/a b";
    QTest::newRow("two addresses") << "http://a:b@x/ and https://c:d@y/" << "http://x/ and https://y/";
    QTest::newRow("at sign in a path stays") << "http://x/zeph2/a@b.pak" << "http://x/zeph2/a@b.pak";
    QTest::newRow("authorization header") << "header Authorization: Basic YW5vbnltb3VzOnMzY3JldA=="
                                          << "header Authorization: (removed)";
}

void tst_TraceLog::scrubbed()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(TraceLog::scrubbed(line), expected);
}

void tst_TraceLog::boundedAndRotatedOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("logs/pellwick.log"));
    const qint64 limit = 4096;
    {
        TraceLog log(path, limit);
        for (int i = 0; i < 1000; ++i)
            log.write(QStringLiteral("line %1 http://anonymous:s3cret@host/zeph2/file%1").arg(i));
    }
    QVERIFY(QFileInfo(path).size() <= limit);
    QVERIFY(QFileInfo(path + ".1").size() <= limit);
    QVERIFY(QFileInfo(path + ".1").size() > limit / 2);
    QCOMPARE(QDir(dir.filePath("logs")).entryList(QDir::Files), (QStringList{"pellwick.log", "pellwick.log.1"}));
    const QByteArray last = TestUtil::readFile(path);
    QVERIFY(last.endsWith("http://host/zeph2/file999\n"));
    QVERIFY(!last.contains("s3cret") && !TestUtil::readFile(path + ".1").contains("s3cret"));
    // Each line whole, with its time.
    for (const QByteArray &line : last.split('\n')) {
        if (!line.isEmpty())
            QVERIFY2(line.contains(" line ") && line.endsWith(QByteArray("file") + line.split(' ').at(2)), line.constData());
    }

    // A later start appends, and rotates again when full.
    {
        TraceLog log(path, limit);
        log.write(QStringLiteral("next start"));
    }
    QVERIFY(TestUtil::readFile(path).endsWith("next start\n"));
}

void tst_TraceLog::messagesOfEveryThread()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pellwick.log"));
    {
        TraceLog log(path);
        log.install();
        qDebug() << "from the main thread";
        QThread *worker = QThread::create([] {
            for (int i = 0; i < 100; ++i)
                qDebug().noquote() << "from a worker" << i;
        });
        worker->start();
        QVERIFY(worker->wait(30000));
        delete worker;
    }
    qDebug() << "after the log is gone";
    const QByteArray text = TestUtil::readFile(path);
    QVERIFY(text.contains("from the main thread"));
    QCOMPARE(text.count("from a worker"), 100);
    QVERIFY(text.contains("from a worker 99\n"));
    QVERIFY(!text.contains("after the log is gone"));
}

void tst_TraceLog::defaultPathIsTheUsersLocalData()
{
    const QString path = TraceLog::defaultPath();
    QVERIFY(path.endsWith(QStringLiteral("/Pellwick/pellwick.log")));
    QVERIFY(path.startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)));
}

QTEST_MAIN(tst_TraceLog)
#include "tst_tracelog.moc"
