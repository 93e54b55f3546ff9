// bench-manifest <manifest>
// Reads a manifest as the check pass does: prints whether it could be used, how many files it
// lists, how long reading took and the peak memory of the process.
#include "bench/peakmemory.h"

#include "core/manifest/manifest.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench-manifest <manifest>\n");
        return 2;
    }
    const qint64 before = peakResidentKiB();
    QElapsedTimer clock;
    clock.start();
    Manifest manifest;
    const bool usable = loadManifest(QString::fromLocal8Bit(argv[1]), &manifest);
    const QList<ManifestFile> files = CheckFolder(manifest);
    std::printf("usable=%d files=%d seconds=%.3f peak_rss_kb=%lld baseline_kb=%lld\n", usable ? 1 : 0, int(files.size()),
                clock.nsecsElapsed() / 1e9, peakResidentKiB(), before);
    return 0;
}
