// bench-check [--verify] <game-folder> [<manifest>]
// One check pass of the launcher over a game folder, without a window: prints how long it
// took, how many files it checked and read (the others came from the digest cache), what it
// would fetch and the peak memory of the process. --verify: the cache is not used.
#include "bench/peakmemory.h"

#include "core/update/checkpass.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool verify = args.removeAll(QStringLiteral("--verify")) > 0;
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench-check [--verify] <game-folder> [<manifest relative to it>]\n");
        return 2;
    }
    const QString manifest = args.value(2, QStringLiteral("version.xml"));

    CheckPass pass(args.at(1));
    pass.setUseDigestCache(!verify);
    QElapsedTimer clock;
    int files = 0;
    QObject::connect(&pass, &CheckPass::progress, [&files](int, int total) { files = total; });
    QObject::connect(&pass, &CheckPass::failed, [&] {
        std::printf("failed: the manifest cannot be used\n");
        app.exit(1);
    });
    QObject::connect(&pass, &CheckPass::finished, [&](const QList<DownloadEntry> &queue, qint32 queuedKB) {
        const double seconds = clock.nsecsElapsed() / 1e9;
        std::printf("seconds=%.3f files=%d read=%d queue=%d queued_kb=%d peak_rss_kb=%lld\n", seconds, files,
                    pass.filesRead(), queue.size(), queuedKB, peakResidentKiB());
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
