// bench-check <game-folder> [<manifest>]
// One check pass of the launcher over a game folder, without a window: prints how long it
// took, how many files it read, what it would fetch and the peak memory of the process.
#include "bench/peakmemory.h"

#include "core/update/checkpass.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench-check <game-folder> [<manifest relative to it>]\n");
        return 2;
    }
    const QString manifest = args.value(2, QStringLiteral("version.xml"));

    CheckPass pass(args.at(1));
    QElapsedTimer clock;
    int files = 0;
    QObject::connect(&pass, &CheckPass::progress, [&files](int, int total) { files = total; });
    QObject::connect(&pass, &CheckPass::finished, [&](const QList<DownloadEntry> &queue, qint32 queuedKB) {
        const double seconds = clock.nsecsElapsed() / 1e9;
        std::printf("seconds=%.3f files=%d queue=%d queued_kb=%d peak_rss_kb=%lld\n", seconds, files,
                    queue.size(), queuedKB, peakResidentKiB());
        for (const DownloadEntry &e : queue.mid(0, 20))
            std::printf("queued %s\n", qPrintable(e.dir + e.file));
        app.quit();
    });
    QTimer::singleShot(0, &pass, [&] {
        clock.start();
        pass.start(manifest);
    });
    return app.exec();
}
