#pragma once

#include <QString>

// The status line while a file arrives, e.g.
// "Đang tải : data.pak (1.50/3.00 MB)  |Tốc độ : 512.00 KB/s". Sizes in MB (1048576 bytes)
// computed in single precision; speeds above 1024 KB/s are shown in MB/s.
QString ProgressText(const QString &file, qint64 fileBytes, qint64 fileSize, float downloadSpeed);

// Two decimals with "." as separator and no grouping, whatever the system locale.
QString TwoDecimals(float value);
