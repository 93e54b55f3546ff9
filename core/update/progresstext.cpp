/*
 * Turns the byte counts and speed of a transfer into a status line and into a range and value that
 * fit a progress bar's int.
 */
#include "core/update/progresstext.h"

#include <limits>

QString TwoDecimals(float value)
{
    return QString::number(double(value), 'f', 2);
}

QString ProgressText(const QString &file, qint64 fileBytes, qint64 fileSize, float downloadSpeed)
{
    const float mb = 1048576.0f;
    const QString speed = downloadSpeed > 1024.0f ? TwoDecimals(downloadSpeed / 1024.0f) + QStringLiteral(" MB/s")
                                                  : TwoDecimals(downloadSpeed) + QStringLiteral(" KB/s");
    return QStringLiteral("Đang tải : ") + file + QStringLiteral(" (") + TwoDecimals(float(fileBytes) / mb)
        + QStringLiteral("/") + TwoDecimals(float(fileSize) / mb) + QStringLiteral(" MB) ")
        + QStringLiteral(" |Tốc độ : ") + speed;
}

BarPosition barPosition(qint64 done, qint64 total)
{
    constexpr qint64 most = std::numeric_limits<int>::max();
    // Chosen from total alone so that range and value share one scale: 3221225472 bytes exceed
    // 2147483647, giving a range of 3145728.
    const qint64 unit = total > most ? 1024 : 1;
    const auto drawn = [&](qint64 v) { return int(qBound<qint64>(0, v / unit, most)); };
    return {drawn(total), drawn(done)};
}
