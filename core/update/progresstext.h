#pragma once

#include <QString>

// The status line while a file arrives, e.g.
// "Đang tải : data.pak (1.50/3.00 MB)  |Tốc độ : 512.00 KB/s". Sizes in MB (1048576 bytes)
// computed in single precision; speeds above 1024 KB/s are shown in MB/s.
QString ProgressText(const QString &file, qint64 fileBytes, qint64 fileSize, float downloadSpeed);

// Two decimals with "." as separator and no grouping, whatever the system locale.
QString TwoDecimals(float value);

// Where a bar stands, as QProgressBar takes it. Counts that fit an int are drawn as they are;
// a larger total (a file past 2 GiB) is drawn in KiB, as the total bar always is, so the bar
// keeps moving instead of sitting full from its 2 GiB on.
struct BarPosition
{
    int range = 0;
    int value = 0;
};
BarPosition barPosition(qint64 done, qint64 total);
