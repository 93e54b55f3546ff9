// bench-update <port> [<ca.pem>]
// Run in a game folder, under an X server. Runs the launcher's main window against the update
// server at 127.0.0.1:<port> (over https with that CA when one is given, else as built) and
// waits until its status line says the update is complete: the manifest, every check pass and
// every transfer, as a player would wait for them. Prints the time from the window's creation
// to that moment, and the transfers' share: from the manifest's arrival to the last file; and
// when the window's constructor returned and the manifest's check pass began (from its creation).
// With BENCH_TRACE set, the launcher's trace goes to stderr with times.
#include "core/net/downloader.h"
#include "gui/app/updater.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTimer>

#include <atomic>
#include <cstdio>

namespace {

QElapsedTimer runClock;
std::atomic<qint64> manifestAt{-1};
std::atomic<qint64> lastFileAt{-1}; // written on the worker's thread
QtMessageHandler previousHandler = nullptr;

// The trace tells when the manifest arrived (the check pass starts) and when each file ended.
void watchTrace(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (manifestAt < 0 && message.startsWith(QLatin1String("Updater::Stage2")))
        manifestAt = runClock.nsecsElapsed();
    else if (message.startsWith(QLatin1String("Downloader::FileFinished")))
        lastFileAt = runClock.nsecsElapsed();
    if (type != QtDebugMsg)
        previousHandler(type, context, message);
    // BENCH_TRACE=1: every trace line on stderr with its time since the window's creation in
    // milliseconds, to see where a run's time went.
    static const bool trace = qEnvironmentVariableIsSet("BENCH_TRACE");
    if (trace)
        std::fprintf(stderr, "%9.3f %s\n", runClock.nsecsElapsed() / 1e6, qPrintable(message));
}

}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench-update <port> [<ca.pem>]  (run in the game folder)\n");
        return 2;
    }
    const QString done = QStringLiteral("Cập nhật thành công");
    previousHandler = qInstallMessageHandler(watchTrace);
    DownloaderOptions server;
    server.server.host = QStringLiteral("127.0.0.1");
    server.server.port = args.at(1).toInt();
    if (args.size() > 2) {
        QFile ca(args.at(2));
        if (!ca.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "bench-update: cannot read %s\n", qPrintable(args.at(2)));
            return 2;
        }
        server.server.scheme = QStringLiteral("https");
        server.server.caPem = ca.readAll();
    }
    runClock.start();
    Updater window(server);
    const qint64 windowBuiltAt = runClock.nsecsElapsed();
    auto *status = window.findChild<QLabel *>(QStringLiteral("userInformation"));
    int exitCode = 1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (status->text().contains(done)) {
            std::printf("seconds=%.3f transfers=%.3f window=%.3f manifest=%.3f\n", runClock.nsecsElapsed() / 1e9,
                        (lastFileAt - manifestAt) / 1e9, windowBuiltAt / 1e9, manifestAt / 1e9);
            exitCode = 0;
            app.quit();
        } else if (runClock.elapsed() > 600000 || status->text().contains(QStringLiteral("Không"))) {
            std::fprintf(stderr, "bench-update: %s\n", qPrintable(status->text()));
            app.quit();
        }
    });
    poll.start(5);
    app.exec();
    return exitCode;
}
