// bench-guistall <port> <served-manifest> <full-manifest>
// Run in a game folder, under an X server. Opens the launcher's window against the update
// server on 127.0.0.1:<port> and measures how long its GUI thread goes without serving a 5 ms
// timer while the window runs one whole update: the manifest, a check pass, the downloads, and
// the check pass that finds nothing left. The window first starts against a manifest of one
// small file the folder already holds (written to <served-manifest>, the file the server sends
// as version.xml; a manifest that lists nothing is an unusable one) and is left to settle, so
// that the start of the window and of its news panel is not counted; then the file goes,
// <full-manifest> is served and the window is asked for the manifest again, as after a login.
#include "core/platform/digest.h"
#include "gui/app/updater.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int TickMs = 5;
constexpr int SettleMs = 3000;
constexpr int TimeoutMs = 15 * 60 * 1000;

// What the window's status line says it is doing.
enum class Activity { Other, Check, Download };
const char *const ActivityNames[] = {"other", "check", "download"};

struct Gap
{
    double ms;
    double atSeconds; // since the update was asked for
    Activity activity;
    double busyMs;    // of ms, spent running on a CPU
    double waitingMs; // of ms, spent ready to run but waiting for a CPU
};

// Time the calling thread has run on a CPU and has waited for one, in ns, as the Linux
// scheduler counts it; this tells a GUI thread that was busy from one that was not let run.
struct SchedTimes
{
    qint64 running = 0;
    qint64 waiting = 0;
};

SchedTimes threadSchedTimes()
{
    QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    const QList<QByteArray> fields = file.read(128).split(' ');
    return {fields.value(0).toLongLong(), fields.value(1).toLongLong()};
}

Activity activity = Activity::Other;
int updatesDone = 0;
QString failure;
QtMessageHandler previousHandler = nullptr;

// The status line reaches the log through the "pellwick.status" category, on the GUI thread.
void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (qstrcmp(context.category, "pellwick.status") != 0) {
        previousHandler(type, context, message);
        return;
    }
    if (message.startsWith(QStringLiteral("Kiểm tra")))
        activity = Activity::Check;
    else if (message.startsWith(QStringLiteral("Đang tải")))
        activity = Activity::Download;
    else if (message.startsWith(QStringLiteral("Cập nhật thành công")))
        ++updatesDone, activity = Activity::Other;
    else if (message.startsWith(QStringLiteral("Không")))
        failure = message;
}

const QString ProbeFile = QStringLiteral("pellwick-guistall-probe.txt");
const QByteArray ProbeBytes = QByteArrayLiteral("the window settles on this file\n");

// A manifest of the one probe file, written into the game folder (the current one) as it lists it.
QByteArray probeManifest()
{
    QFile probe(ProbeFile);
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate) || probe.write(ProbeBytes) != ProbeBytes.size())
        return QByteArray();
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FolderProperties FolderName=\".\">\n"
           "  <FileProperties FileName=\"" + ProbeFile.toUtf8() + "\" md5=\"" + Platform::md5Of(ProbeBytes).toHex()
           + "\" Size=\"" + QByteArray::number(ProbeBytes.size()) + "\"/>\n</FolderProperties>\n";
}

bool writeManifest(const QString &served, const QByteArray &content)
{
    // Renamed into place, so the server never sends half a file.
    const QString temporary = served + QStringLiteral(".part");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    return std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(served).constData()) == 0;
}

}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    QFile full(args.value(3));
    if (args.size() < 4 || !full.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "usage: bench-guistall <port> <served-manifest> <full-manifest>  (run in the game folder)\n");
        return 2;
    }
    const QString served = args.at(2);
    const QByteArray fullManifest = full.readAll();
    const QByteArray settling = probeManifest();
    if (settling.isEmpty() || !writeManifest(served, settling)) {
        std::fprintf(stderr, "bench-guistall: cannot write %s\n", qPrintable(served));
        return 2;
    }
    QLoggingCategory::setFilterRules(QStringLiteral("pellwick.status.debug=true"));
    previousHandler = qInstallMessageHandler(onMessage);

    Updater window(QStringLiteral("127.0.0.1"), args.at(1).toInt());
    window.show();

    QElapsedTimer clock;
    clock.start();
    enum class Stage { Starting, Settling, Updating } stage = Stage::Starting;
    qint64 lastTick = 0;
    SchedTimes lastTimes;
    qint64 updateStart = 0;
    double startupMaxMs = 0;
    std::vector<Gap> gaps;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(TickMs);
    QObject::connect(&probe, &QTimer::timeout, &window, [&] {
        const qint64 now = clock.nsecsElapsed();
        const SchedTimes times = threadSchedTimes();
        const double ms = (now - lastTick) / 1e6;
        if (stage == Stage::Starting)
            startupMaxMs = std::max(startupMaxMs, ms);
        else if (stage == Stage::Updating)
            gaps.push_back({ms, (now - updateStart) / 1e9, activity, (times.running - lastTimes.running) / 1e6,
                            (times.waiting - lastTimes.waiting) / 1e6});
        lastTick = now;
        lastTimes = times;
    });
    probe.start();

    int exitCode = 0;
    auto finish = [&](int code) {
        exitCode = code;
        probe.stop();
        window.close();
        app.quit();
    };
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &window, [&] {
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "bench-guistall: the window says \"%s\"\n", qPrintable(failure));
            finish(1);
        } else if (clock.elapsed() > TimeoutMs) {
            std::fprintf(stderr, "bench-guistall: no finished update after %d s\n", TimeoutMs / 1000);
            finish(1);
        } else if (updatesDone == 1 && stage == Stage::Starting) {
            stage = Stage::Settling;
            QTimer::singleShot(SettleMs, &window, [&] {
                QFile::remove(ProbeFile);
                if (!writeManifest(served, fullManifest)) {
                    std::fprintf(stderr, "bench-guistall: cannot write %s\n", qPrintable(served));
                    finish(2);
                    return;
                }
                lastTick = updateStart = clock.nsecsElapsed();
                lastTimes = threadSchedTimes();
                stage = Stage::Updating;
                // Through the window's own connection to its worker: a fetched manifest starts
                // the check pass and everything after it, as after a login.
                emit window.DownloadFile(QString(), QStringLiteral("version.xml"));
            });
        } else if (updatesDone == 2) {
            finish(0);
        }
    });
    watch.start(50);
    app.exec();
    if (exitCode != 0)
        return exitCode;

    if (gaps.empty())
        return 1;
    double maxOf[3] = {0, 0, 0};
    int over50 = 0;
    for (const Gap &g : gaps) {
        maxOf[int(g.activity)] = std::max(maxOf[int(g.activity)], g.ms);
        over50 += g.ms > 50;
    }
    const double seconds = (lastTick - updateStart) / 1e9;
    const size_t ticks = gaps.size();
    std::sort(gaps.begin(), gaps.end(), [](const Gap &a, const Gap &b) { return a.ms > b.ms; });
    const Gap &worst = gaps.front();
    const double p99 = gaps[ticks / 100].ms;
    std::printf("update_seconds=%.1f ticks=%zu max_gap_ms=%.1f max_gap_busy_ms=%.1f max_gap_waiting_ms=%.1f "
                "check_max_gap_ms=%.1f download_max_gap_ms=%.1f other_max_gap_ms=%.1f p99_gap_ms=%.1f "
                "gaps_over_50ms=%d startup_max_gap_ms=%.1f\n",
                seconds, ticks, worst.ms, worst.busyMs, worst.waitingMs, maxOf[int(Activity::Check)],
                maxOf[int(Activity::Download)], maxOf[int(Activity::Other)], p99, over50, startupMaxMs);
    for (size_t i = 0; i < gaps.size() && i < 5; ++i)
        std::printf("gap %.1f ms at %.2f s during %s: GUI thread busy %.1f ms, waiting for a CPU %.1f ms\n",
                    gaps[i].ms, gaps[i].atSeconds, ActivityNames[int(gaps[i].activity)], gaps[i].busyMs,
                    gaps[i].waitingMs);
    return 0;
}
