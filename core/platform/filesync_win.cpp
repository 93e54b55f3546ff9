// FlushFileBuffers on the handle behind the C runtime descriptor QFile holds, and on a handle
// of its own for each closed file.
#include "core/platform/filesync.h"
#include "core/platform/longpath.h"

#include <QFile>
#include <QFileInfo>

#include <io.h>
#include <windows.h>

namespace Platform {

bool flushToDisk(QFile &file)
{
    if (!file.isOpen() || !file.flush() || !flushAllowed(file.fileName()))
        return false;
    const int descriptor = file.handle();
    if (descriptor < 0)
        return false;
    const intptr_t handle = _get_osfhandle(descriptor);
    if (handle == intptr_t(-1))
        return false;
    return FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != 0;
}

// Flushing a whole volume takes an administrator's handle on it, so each file is flushed on
// its own: FlushFileBuffers writes the file's cached bytes whichever handle wrote them.
QVector<bool> flushFilesToDisk(const QStringList &paths)
{
    QVector<bool> flushed(paths.size(), false);
    for (int i = 0; i < paths.size(); ++i) {
        if (!flushAllowed(paths.at(i)))
            continue;
        const QString path = extendedLengthPath(QFileInfo(paths.at(i)).absoluteFilePath());
        const HANDLE handle = CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            continue;
        flushed[i] = FlushFileBuffers(handle) != 0;
        CloseHandle(handle);
    }
    return flushed;
}

}
