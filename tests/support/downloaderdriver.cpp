/*
 * Turns the downloader's signals into counters and a table of ended files, which the two waiting
 * methods watch while QTest::qWait runs the event loop. fetchManifest() connects and waits for one
 * of three outcomes. fetch() then counts and requests files, and waitForAll() compares that count
 * with the table's size.
 */
#include "support/downloaderdriver.h"

#include <QtTest>

DownloaderOptions loopbackOptions(quint16 port, const QString &scheme)
{
    DownloaderOptions options;
    options.server.scheme = scheme;
    options.server.host = QStringLiteral("127.0.0.1");
    options.server.port = port;
    options.releaseKey.clear();
    return options;
}

DownloaderDriver::DownloaderDriver(const DownloaderOptions &options, const TransferTiming &timing)
    : downloader(options)
{
    downloader.setTiming(timing);
    QObject::connect(&downloader, &Downloader::FileEnded, &receiver,
                     [this](const QString &dir, const QString &file, bool whole) { ended.insert(dir + file, whole); });
    QObject::connect(&downloader, &Downloader::FileDownloaded, &receiver, [this](const QString &file) {
        if (file == OwnNames::manifest())
            ++manifests;
    });
    QObject::connect(&downloader, &Downloader::ManifestFailed, &receiver, [this] { ++manifestFailures; });
    QObject::connect(&downloader, &Downloader::PasswordRequired, &receiver, [this] { ++passwordDemands; });
    QObject::connect(&downloader, &Downloader::NetworkError, &receiver,
                     [this](const QString &message, bool) { errors << message; });
}

bool DownloaderDriver::fetchManifest(int timeoutMs)
{
    downloader.Connect();
    QDeadlineTimer deadline(timeoutMs);
    while (manifests == 0 && manifestFailures == 0 && passwordDemands == 0 && !deadline.hasExpired())
        QTest::qWait(10);
    // The counters are not reset, so a call after an earlier success returns true without waiting.
    return manifests > 0;
}

void DownloaderDriver::fetch(const QString &name, qint64 size, const QString &md5)
{
    DownloadEntry entry;
    entry.file = name;
    entry.size = size;
    entry.sizeKnown = true;
    entry.md5 = md5;
    ++asked;
    downloader.Fetch(entry);
}

bool DownloaderDriver::waitForAll(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // A failed file counts as ended too; its value in the table tells whether it arrived whole.
    // The table is keyed by name, so one file asked for twice gives asked 2 but size 1, and the
    // wait runs out.
    while (ended.size() < asked && !deadline.hasExpired())
        QTest::qWait(10);
    return ended.size() == asked;
}
