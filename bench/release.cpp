// bench-release <server-url> [--ca <pem>] [--key <minisign .pub>] [--mirror <url>]...
// Run in a game folder. One start of the launcher's update, without its window: the update run
// and its worker (block updates included, as the launcher sets them up) against the update
// server at <server-url> (http[s]://127.0.0.1:<port>), trusting only <pem> over https, with
// releases checked against the key when one is given and the mirrors as if built in (pinned to
// the same CA). Waits for the run's last word and prints
// "seconds=<time> complete=<0|1> status=<the last status line, spaces as _>"; exits 0 only
// when the update is complete. With BENCH_TRACE set, the trace goes to stderr with times.
#include "core/blocks/blockfilejob.h"
#include "core/net/downloader.h"
#include "core/update/updaterun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

QElapsedTimer runClock;
QtMessageHandler previousHandler = nullptr;

void watchTrace(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg)
        previousHandler(type, context, message);
    static const bool trace = qEnvironmentVariableIsSet("BENCH_TRACE");
    if (trace)
        std::fprintf(stderr, "%9.3f %s\n", runClock.nsecsElapsed() / 1e6, qPrintable(message));
}

bool readFile(const QString &path, QByteArray *bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *bytes = file.readAll();
    return true;
}

// The base64 line of a minisign public key file (the one after its comment).
QByteArray keyLine(const QByteArray &pub)
{
    for (const QByteArray &line : pub.split('\n')) {
        if (line.startsWith("RW"))
            return line.trimmed();
    }
    return QByteArray();
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const char *usage = "usage: bench-release <server-url> [--ca <pem>] [--key <pub>] [--mirror <url>]...\n";
    if (args.isEmpty())
        return std::fprintf(stderr, "%s", usage), 2;
    const QUrl serverUrl(args.takeFirst());
    DownloaderOptions options;
    options.server.scheme = serverUrl.scheme();
    options.server.host = serverUrl.host();
    options.server.port = serverUrl.port(serverUrl.scheme() == QLatin1String("https") ? 443 : 80);
    options.releaseKey.clear();
    options.mirrors.clear();
    options.mirrorsPinned = true;
    while (args.size() >= 2) {
        const QString option = args.takeFirst();
        const QString value = args.takeFirst();
        QByteArray bytes;
        if (option == QLatin1String("--ca") && readFile(value, &bytes)) {
            options.server.caPem = bytes;
        } else if (option == QLatin1String("--key") && readFile(value, &bytes)) {
            options.releaseKey = keyLine(bytes);
        } else if (option == QLatin1String("--mirror")) {
            options.mirrors << QUrl(value);
        } else {
            return std::fprintf(stderr, "bench-release: %s %s?\n%s", qPrintable(option), qPrintable(value), usage), 2;
        }
    }
    if (!args.isEmpty())
        return std::fprintf(stderr, "%s", usage), 2;

    previousHandler = qInstallMessageHandler(watchTrace);
    runClock.start();
    auto *worker = new Downloader(options);
    worker->setFileJobMaker(std::make_shared<BlockFileJobMaker>());
    UpdateRun run(worker->releaseKey());
    run.attach(worker);
    QThread thread;
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, worker, &Downloader::Connect);
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);

    QString lastStatus;
    bool complete = false;
    QObject::connect(&run, &UpdateRun::status, &app, [&](const QString &text) {
        lastStatus = text;
        // "Không tải được tập tin: ..." ends the run without a word on play.
        if (text.startsWith(QStringLiteral("Không")))
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
    QObject::connect(&run, &UpdateRun::playAllowed, &app, [&](bool whole) {
        complete = whole;
        // The run's last status line comes with or just before this; let it arrive.
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
    QObject::connect(&run, &UpdateRun::passwordDemanded, &app, [&] {
        lastStatus = QStringLiteral("password demanded");
        app.quit();
    });
    QTimer patience;
    patience.setSingleShot(true);
    QObject::connect(&patience, &QTimer::timeout, &app, [&] {
        lastStatus = QStringLiteral("no end within 600 s: ") + lastStatus;
        app.quit();
    });
    patience.start(600000);
    thread.start();
    app.exec();
    const double seconds = runClock.nsecsElapsed() / 1e9;
    thread.quit();
    thread.wait();
    std::printf("seconds=%.3f complete=%d status=%s\n", seconds, complete ? 1 : 0,
                qPrintable(QString(lastStatus).replace(QLatin1Char(' '), QLatin1Char('_'))));
    return complete ? 0 : 1;
}
