// bench-blocks map [--block N] <file> <map-out>
//   Writes the block map of a file; prints its size and how long it took.
// bench-blocks scan <map> <old-copy>
//   Only the scan of an old copy against a map; prints its time and what it found.
// bench-blocks job [--gap N] <file-url> <map-name> <map-sha256> <size> <md5> <sha256> <old-copy> <part>
//   The launcher's block update job itself (BlockUpdate), without a window: the map fetched
//   beside the file and checked, the old copy scanned on a worker thread with its found blocks
//   written into the part file on the way, the rest fetched with range requests, several ranges
//   to a request (ranges at most N bytes apart merged; default the job's own), and the part
//   file's spans verified
//   and both digests taken. Prints the time, the bytes that travelled, the requests, and the
//   peak memory and its growth over the start.
#include "bench/peakmemory.h"

#include "core/blocks/blockmap.h"
#include "core/blocks/blockscan.h"
#include "core/blocks/blockupdate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include "core/net/httpengine.h"
#include <QUrl>
#include <QtEndian>

#include <cstdio>

namespace {

double seconds(const QElapsedTimer &clock) { return clock.nsecsElapsed() / 1e9; }

int makeMap(QStringList args)
{
    BlockMapOptions options;
    const int flag = args.indexOf(QStringLiteral("--block"));
    if (flag >= 0 && flag + 1 < args.size()) {
        options.blockSize = args.at(flag + 1).toUInt();
        args.erase(args.begin() + flag, args.begin() + flag + 2);
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: bench-blocks map [--block N] <file> <map-out>\n");
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    BlockMap map;
    QString error;
    if (!makeBlockMap(args.at(0), &map, &error, options)) {
        std::fprintf(stderr, "bench-blocks: %s\n", qPrintable(error));
        return 1;
    }
    const QByteArray encoded = map.encode();
    QFile out(args.at(1));
    if (!out.open(QIODevice::WriteOnly) || out.write(encoded) != encoded.size()) {
        std::fprintf(stderr, "bench-blocks: cannot write %s\n", qPrintable(args.at(1)));
        return 1;
    }
    std::printf("seconds=%.3f map_bytes=%d blocks=%lld file_bytes=%lld\n", seconds(clock), encoded.size(),
                map.blockCount(), map.fileLength);
    return 0;
}

int scanOnly(const QStringList &args)
{
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: bench-blocks scan <map> <old-copy>\n");
        return 2;
    }
    QFile file(args.at(0));
    BlockMap map;
    if (!file.open(QIODevice::ReadOnly) || file.size() < BlockMap::HeaderBytes) {
        std::fprintf(stderr, "bench-blocks: cannot read %s\n", qPrintable(args.at(0)));
        return 1;
    }
    const QByteArray bytes = file.readAll();
    const qint64 length = qFromLittleEndian<quint64>(bytes.constData() + 24);
    if (parseBlockMap(bytes, length, QString(), &map) != BlockMapRead::Ok) {
        std::fprintf(stderr, "bench-blocks: %s is not a block map\n", qPrintable(args.at(0)));
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    BlockScanResult scan;
    if (BlockScanner(map).scan(args.at(1), &scan) != BlockScanner::Outcome::Done)
        return 1;
    std::printf("seconds=%.3f found_bytes=%lld peak_rss_kb=%lld\n", seconds(clock), scan.foundBytes, peakResidentKiB());
    return 0;
}

int job(QStringList args)
{
    BlockUpdate::Tuning tuning;
    const int flag = args.indexOf(QStringLiteral("--gap"));
    if (flag >= 0 && flag + 1 < args.size()) {
        tuning.mergeGap = args.at(flag + 1).toLongLong();
        args.erase(args.begin() + flag, args.begin() + flag + 2);
    }
    if (args.size() != 8) {
        std::fprintf(stderr, "usage: bench-blocks job [--gap N] <file-url> <map-name> <map-sha256> <size> <md5> "
                             "<sha256> <old-copy> <part>\n");
        return 2;
    }
    const qint64 baseline = residentKiB();
    HttpEngine engine;
    BlockUpdate::Source source;
    source.engine = &engine;
    source.fileUrl = QUrl(args.at(0));
    BlockUpdate::Target target;
    target.blockMap = args.at(1);
    target.blockMapSha256 = args.at(2);
    target.size = args.at(3).toLongLong();
    target.md5 = args.at(4);
    target.sha256 = args.at(5);
    target.oldPath = args.at(6);
    target.partPath = args.at(7);
    QFile::remove(target.partPath);

    QElapsedTimer total, step;
    total.start();
    step.start();
    double scanSeconds = 0;
    BlockUpdate update(source, target, tuning);
    QEventLoop loop;
    QObject::connect(&update, &BlockUpdate::scanProgressed, [&](qint64 scanned, qint64 all) {
        if (scanned == all)
            scanSeconds = seconds(step);
    });
    // The plan is made (the scan, with the old copy's blocks in the part file, is over) once what
    // is to travel grows past the map; the fetch ends with its last byte.
    double plannedSeconds = 0, fetchedSeconds = 0;
    QObject::connect(&update, &BlockUpdate::progressed, [&](qint64 travelled, qint64 toTravel) {
        if (scanSeconds > 0 && plannedSeconds == 0)
            plannedSeconds = seconds(step);
        if (plannedSeconds > 0 && travelled == toTravel)
            fetchedSeconds = seconds(step);
    });
    bool ended = false;
    QObject::connect(&update, &BlockUpdate::finished, &loop, [&] {
        ended = true;
        loop.quit();
    });
    update.start();
    if (!ended)
        loop.exec();
    const bool ok = update.outcome() == BlockUpdate::Outcome::Done;
    std::printf("seconds=%.3f scan_done_seconds=%.3f planned_seconds=%.3f fetched_seconds=%.3f travelled_bytes=%lld local_bytes=%lld requests=%d ok=%d "
                "peak_rss_kb=%lld growth_kb=%lld reason=\"%s\"\n",
                seconds(total), scanSeconds, plannedSeconds, fetchedSeconds, update.travelled(), update.localBytes(), update.requests(), ok ? 1 : 0,
                peakResidentKiB(), peakResidentKiB() - baseline, qPrintable(update.reason()));
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const QString mode = args.isEmpty() ? QString() : args.takeFirst();
    if (mode == QLatin1String("map"))
        return makeMap(args);
    if (mode == QLatin1String("scan"))
        return scanOnly(args);
    if (mode == QLatin1String("job"))
        return job(args);
    std::fprintf(stderr, "usage: bench-blocks map|scan|job ...\n");
    return 2;
}
