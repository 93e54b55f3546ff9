// Windows: the file is opened for its attributes only (no read access, every sharing mode, so
// a running game is not disturbed); reparse points are followed. FileBasicInfo gives
// ChangeTime, which NTFS sets on every change and no program can set back; the volume serial
// number and file index give the identity.
#include "core/platform/filestat.h"
#include "core/platform/longpath.h"

#include <QFileInfo>

#include <windows.h>

namespace Platform {

namespace {
// FILETIME counts 100 ns from 1601-01-01.
constexpr qint64 EpochDifference = 116444736000000000LL;

qint64 nanoseconds(qint64 fileTime)
{
    return fileTime == 0 ? 0 : (fileTime - EpochDifference) * 100;
}
}

FileStat statFile(const QString &path)
{
    FileStat s;
    if (path.isEmpty())
        return s;
    const QString native = extendedLengthPath(QFileInfo(path).absoluteFilePath());
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(native.utf16()), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return s;
    FILE_BASIC_INFO basic;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)
        && GetFileInformationByHandle(h, &info)) {
        const bool regular = GetFileType(h) == FILE_TYPE_DISK
            && !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
        s.kind = regular ? FileStat::Kind::Regular : FileStat::Kind::Other;
        s.size = (qint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        s.modified = nanoseconds(basic.LastWriteTime.QuadPart);
        s.changed = nanoseconds(basic.ChangeTime.QuadPart);
        s.volume = info.dwVolumeSerialNumber;
        s.fileId = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    CloseHandle(h);
    return s;
}

qint64 fileClockNow()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return nanoseconds((qint64(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

}
