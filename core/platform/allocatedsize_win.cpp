// Windows: GetCompressedFileSizeW gives the bytes on disk of a sparse or compressed file, and
// the length of any other one (NTFS allocates a file's clusters when it is extended).
#include "core/platform/allocatedsize.h"
#include "core/platform/longpath.h"

#include <QFileInfo>

#include <windows.h>

namespace Platform {

qint64 allocatedSize(const QString &path)
{
    const QString native = extendedLengthPath(QFileInfo(path).absoluteFilePath());
    DWORD high = 0;
    const DWORD low = GetCompressedFileSizeW(reinterpret_cast<LPCWSTR>(native.utf16()), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
        return -1;
    return (qint64(high) << 32) | qint64(low);
}

}
