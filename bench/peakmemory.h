#pragma once

#include <QFile>

// A memory figure of this process in KiB from /proc/self/status ("VmHWM:", "VmRSS:"); -1
// where /proc is not there.
inline qint64 statusKiB(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Peak resident memory of this process so far, as the kernel counts it.
inline qint64 peakResidentKiB() { return statusKiB("VmHWM:"); }
// Resident memory now.
inline qint64 residentKiB() { return statusKiB("VmRSS:"); }
