// bench-mirrors <main-port> <mirror-url>... [--stop-at <files> <pid-file>]
// Run in an empty target folder. The launcher's Downloader on a worker thread of its own
// fetches the manifest from 127.0.0.1:<main-port> and then every file it lists, all asked for
// at once as the update pass does, spread over the main server and the mirrors. With
// --stop-at, the process in <pid-file> (a mirror's nginx) gets SIGTERM once <files> files have
// ended. Prints "seconds=<time from the first file's request to the last file's end>
// whole=<files that arrived whole> files=<listed>"; exits 1 unless every file arrived whole.
#include "core/net/downloader.h"
#include "core/manifest/manifest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <sys/types.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int stopAt = -1;
    QString pidFile;
    const int stop = int(args.indexOf(QStringLiteral("--stop-at")));
    if (stop >= 0 && stop + 2 < args.size()) {
        stopAt = args.at(stop + 1).toInt();
        pidFile = args.at(stop + 2);
        args = args.mid(0, stop) + args.mid(stop + 3);
    }
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: bench-mirrors <main-port> <mirror-url>... [--stop-at <files> <pid-file>]\n");
        return 2;
    }
    DownloaderOptions options;
    options.server.scheme = QStringLiteral("http");
    options.server.host = QStringLiteral("127.0.0.1");
    options.server.port = args.takeFirst().toInt();
    options.releaseKey.clear();
    options.mirrors.clear();
    for (const QString &url : args)
        options.mirrors << QUrl(url);

    auto *worker = new Downloader(options);
    QThread thread;
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, worker, &Downloader::Connect);
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);

    QElapsedTimer clock;
    int listed = 0, ended = 0, whole = 0;
    QObject::connect(worker, &Downloader::ManifestFailed, &app, [&] {
        std::fprintf(stderr, "bench-mirrors: no manifest\n");
        app.exit(1);
    });
    QObject::connect(worker, &Downloader::FileDownloaded, &app, [&](const QString &file) {
        if (file != OwnNames::manifest() || clock.isValid())
            return;
        Manifest manifest;
        if (!loadManifest(file, &manifest) || !manifest.listsFiles()) {
            app.exit(1);
            return;
        }
        listed = int(manifest.entries.size());
        clock.start();
        quint64 key = 0;
        for (const ManifestFile &f : manifest.entries) {
            DownloadEntry entry;
            entry.dir = f.dir;
            entry.file = f.file;
            entry.size = f.size;
            entry.sizeKnown = f.sizeKnown;
            entry.md5 = f.md5;
            entry.sha256 = f.sha256;
            entry.key = ++key;
            QMetaObject::invokeMethod(worker, "Fetch", Qt::QueuedConnection, Q_ARG(DownloadEntry, entry));
        }
    });
    QObject::connect(worker, &Downloader::FileEnded, &app, [&](const QString &, const QString &, bool ok) {
        whole += ok ? 1 : 0;
        if (++ended == stopAt) {
            QFile pid(pidFile);
            if (pid.open(QIODevice::ReadOnly))
                ::kill(pid_t(pid.readAll().trimmed().toLongLong()), SIGTERM);
        }
        if (ended == listed)
            app.exit(whole == listed ? 0 : 1);
    });
    thread.start();
    const int code = app.exec();
    const double seconds = clock.isValid() ? clock.nsecsElapsed() / 1e9 : 0;
    thread.quit();
    thread.wait();
    std::printf("seconds=%.3f whole=%d files=%d\n", seconds, whole, listed);
    return code;
}
