// bench-download [--bare] <port> <list-file>
// Run in the target folder. Fetches from 127.0.0.1:<port> with the launcher's Downloader on a
// worker thread of its own, as the window does: the manifest first (Connect always asks for
// it), then every path of the list, one after another, each asked for only once the previous
// one has arrived. Prints the time from the first file's request to the last file's arrival.
// --bare: the same requests from a plain QNetworkAccessManager on the main thread, bodies
// read and dropped; what Qt's network stack alone allows.
#include "core/net/downloader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QThread>

#include <cstdio>
#include <functional>

namespace {

// Stands in for the window's update stages.
class Driver : public QObject
{
    Q_OBJECT

public:
    explicit Driver(QStringList paths) : paths(std::move(paths)) {}

    int exitCode = 1;

signals:
    void DownloadFile(QString dir, QString file);

public slots:
    void FileDownloaded(QString downloadedFile)
    {
        if (!started) {
            if (downloadedFile != QLatin1String("version.xml"))
                return;
            started = true;
            clock.start();
        } else if (++done == paths.size()) {
            report();
            return;
        }
        const QString path = paths.at(done);
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        emit DownloadFile(path.left(slash + 1), path.mid(slash + 1));
    }

    void failed(const QString &message)
    {
        std::fprintf(stderr, "bench-download: %s\n", qPrintable(message));
        QCoreApplication::exit(1);
    }

private:
    void report()
    {
        const double seconds = clock.nsecsElapsed() / 1e9;
        qint64 bytes = 0;
        for (const QString &path : paths)
            bytes += QFileInfo(path).size();
        std::printf("seconds=%.3f files=%d bytes=%lld files_per_s=%.1f mb_per_s=%.1f\n", seconds, done,
                    bytes, done / seconds, bytes / 1e6 / seconds);
        exitCode = 0;
        QCoreApplication::quit();
    }

    QStringList paths;
    QElapsedTimer clock;
    bool started = false;
    int done = 0;
};

int runBare(const QString &port, const QStringList &paths)
{
    QNetworkAccessManager manager;
    const QString base = QStringLiteral("http://127.0.0.1:") + port + QStringLiteral("/zeph2/");
    QElapsedTimer clock;
    int next = 0;
    int exitCode = 1;
    std::function<void()> fetch = [&] {
        if (next == paths.size()) {
            const double seconds = clock.nsecsElapsed() / 1e9;
            std::printf("seconds=%.3f files=%d files_per_s=%.1f\n", seconds, next, next / seconds);
            exitCode = 0;
            QCoreApplication::quit();
            return;
        }
        QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(base + paths.at(next++))));
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] { reply->readAll(); });
        QObject::connect(reply, &QNetworkReply::finished, &manager, [&, reply] {
            reply->deleteLater();
            if (reply->error() != QNetworkReply::NoError) {
                std::fprintf(stderr, "bench-download: %s\n", qPrintable(reply->errorString()));
                QCoreApplication::exit(1);
                return;
            }
            fetch();
        });
    };
    clock.start();
    fetch();
    QCoreApplication::exec();
    return exitCode;
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool bare = args.value(1) == QLatin1String("--bare");
    if (bare)
        args.removeAt(1);
    QFile list(args.value(2));
    if (args.size() < 3 || !list.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "usage: bench-download [--bare] <port> <list-file>  (run in the target folder)\n");
        return 2;
    }
    QStringList paths;
    for (const QByteArray &line : list.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            paths << QString::fromUtf8(line.trimmed());
    }
    if (paths.isEmpty())
        return 2;
    if (bare)
        return runBare(args.at(1), paths);

    Driver driver(paths);
    QThread worker;
    auto *downloader = new Downloader(QStringLiteral("127.0.0.1"), args.at(1).toInt());
    downloader->moveToThread(&worker);
    QObject::connect(&worker, &QThread::finished, downloader, &QObject::deleteLater);
    QObject::connect(&worker, &QThread::started, downloader, &Downloader::Connect);
    QObject::connect(&driver, &Driver::DownloadFile, downloader, &Downloader::DownloadFile);
    QObject::connect(downloader, &Downloader::FileDownloaded, &driver, &Driver::FileDownloaded);
    QObject::connect(downloader, &Downloader::NetworkError, &driver,
                     [&driver](const QString &message) { driver.failed(message); });
    QObject::connect(downloader, &Downloader::ManifestFailed, &driver,
                     [&driver] { driver.failed(QStringLiteral("no version.xml")); });
    worker.start();
    app.exec();
    worker.quit();
    worker.wait();
    return driver.exitCode;
}

#include "download.moc"
