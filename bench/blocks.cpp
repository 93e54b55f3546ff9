// bench-blocks map [--block N] <file> <map-out>
//   Writes the block map of a file; prints its size and how long it took.
// bench-blocks scan <map> <old-copy>
//   Only the scan of an old copy against a map; prints its time and what it found.
// bench-blocks update <file-url> <map-url> <size> <sha256> <old-copy> <out>
//   A block update as the launcher will do it, without a window: fetches the map (bounded by
//   the size), scans the old copy, fetches the missing ranges from the server (single-range
//   requests, a few at once) into the part file, copies in what the old copy has and verifies
//   the result (the whole-file digest is taken as the spans are copied in file order).
//   Prints each step's time, the bytes planned and fetched and the peak memory.
#include "bench/peakmemory.h"

#include "core/blocks/blockassembler.h"
#include "core/blocks/blockmap.h"
#include "core/blocks/blockplan.h"
#include "core/blocks/blockscan.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtEndian>

#include <cstdio>
#include <deque>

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

QByteArray get(QNetworkAccessManager *manager, const QNetworkRequest &request, int *status)
{
    QNetworkReply *reply = manager->get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    reply->deleteLater();
    return body;
}

int update(const QStringList &args)
{
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: bench-blocks update <file-url> <map-url> <size> <sha256> <old-copy> <out>\n");
        return 2;
    }
    const QUrl fileUrl(args.at(0));
    const qint64 size = args.at(2).toLongLong();
    const QString sha256 = args.at(3);
    const QString oldPath = args.at(4);
    const QString outPath = args.at(5);
    QNetworkAccessManager manager;
    QElapsedTimer total;
    total.start();

    // The map, never more than its file's size allows.
    QElapsedTimer step;
    step.start();
    QNetworkRequest mapRequest{QUrl(args.at(1))};
    mapRequest.setMaximumRedirectsAllowed(0);
    int status = 0;
    const QByteArray mapBytes = get(&manager, mapRequest, &status);
    BlockMap map;
    BlockMapRead read = BlockMapRead::ReadFailed;
    if (status == 200 && mapBytes.size() <= BlockMap::maxEncodedSize(size))
        read = parseBlockMap(mapBytes, size, sha256, &map);
    if (read != BlockMapRead::Ok) {
        std::fprintf(stderr, "bench-blocks: map refused (%d): %s\n", status, qPrintable(blockMapReadText(read)));
        return 1;
    }
    const double mapSeconds = seconds(step);

    step.restart();
    BlockScanResult scan;
    if (BlockScanner(map).scan(oldPath, &scan) != BlockScanner::Outcome::Done) {
        std::fprintf(stderr, "bench-blocks: cannot scan %s\n", qPrintable(oldPath));
        return 1;
    }
    const double scanSeconds = seconds(step);
    const BlockPlan plan = BlockPlan::make(map, scan);

    QFile::remove(outPath);
    BlockAssembler assembler(map, outPath);
    if (assembler.open() != BlockAssembler::Outcome::Done) {
        std::fprintf(stderr, "bench-blocks: %s\n", qPrintable(assembler.errorString()));
        return 1;
    }

    // The missing ranges, a few requests at once as the launcher's transfers run.
    step.restart();
    std::deque<ByteRange> queue(plan.fetches.begin(), plan.fetches.end());
    int running = 0;
    qint64 fetched = 0;
    int failures = 0;
    QEventLoop loop;
    std::function<void()> next = [&] {
        while (running < 4 && !queue.empty()) {
            const ByteRange range = queue.front();
            queue.pop_front();
            QNetworkRequest request(fileUrl);
            request.setRawHeader("Range", QStringLiteral("bytes=%1-%2").arg(range.offset)
                                              .arg(range.offset + range.length - 1).toLatin1());
            QNetworkReply *reply = manager.get(request);
            ++running;
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply, range] {
                const QByteArray body = reply->readAll();
                fetched += body.size();
                const bool partial = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 206;
                if (!partial || assembler.putFetched(range.offset, body) != BlockAssembler::Put::Accepted)
                    ++failures;
                reply->deleteLater();
                --running;
                next();
                if (running == 0)
                    loop.quit();
            });
        }
    };
    next();
    if (running > 0)
        loop.exec();
    const double fetchSeconds = seconds(step);

    step.restart();
    if (assembler.copyLocal(oldPath, plan) != BlockAssembler::Outcome::Done) {
        std::fprintf(stderr, "bench-blocks: %s\n", qPrintable(assembler.errorString()));
        return 1;
    }
    const double copySeconds = seconds(step);

    step.restart();
    const bool ok = failures == 0 && assembler.finish();
    const double verifySeconds = seconds(step);
    std::printf("seconds=%.3f map_seconds=%.3f scan_seconds=%.3f copy_seconds=%.3f fetch_seconds=%.3f "
                "verify_seconds=%.3f map_bytes=%d plan_bytes=%lld fetched_bytes=%lld ranges=%zu ok=%d "
                "peak_rss_kb=%lld\n",
                seconds(total), mapSeconds, scanSeconds, copySeconds, fetchSeconds, verifySeconds, mapBytes.size(),
                plan.fetchBytes, fetched, plan.fetches.size(), ok ? 1 : 0, peakResidentKiB());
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
    if (mode == QLatin1String("update"))
        return update(args);
    std::fprintf(stderr, "usage: bench-blocks map|scan|update ...\n");
    return 2;
}
