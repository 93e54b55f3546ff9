#pragma once

#include "core/net/downloader.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

// What a launcher built for an update server on 127.0.0.1 at port, over scheme, knows, with
// its releases used unsigned: tests add a CA, a release key or mirrors as they need them.
DownloaderOptions loopbackOptions(quint16 port, const QString &scheme = QStringLiteral("http"));

// A Downloader on the test's own thread against one server, and what it reported: enough for
// tests that care about the wire (protocol, proxy, faults) rather than the worker thread.
class DownloaderDriver
{
public:
    explicit DownloaderDriver(const DownloaderOptions &options, const TransferTiming &timing = TransferTiming());

    // Connects and waits for the manifest; false when it did not arrive.
    bool fetchManifest(int timeoutMs);
    // Asks for "<name>" of the given size and md5 (under the game folder, the current folder).
    void fetch(const QString &name, qint64 size, const QString &md5);
    // Waits until every file asked for has ended; false on time-out.
    bool waitForAll(int timeoutMs);

    Downloader downloader;
    QObject receiver;
    QHash<QString, bool> ended; // by name: arrived whole
    QStringList errors;         // NetworkError texts
    int asked = 0;
    int manifests = 0;
    int manifestFailures = 0;
    int passwordDemands = 0;
};
