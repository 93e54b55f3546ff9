// FlushFileBuffers on the handle behind the C runtime descriptor QFile holds.
#include "core/platform/filesync.h"

#include <QFile>

#include <io.h>
#include <windows.h>

namespace Platform {

bool flushToDisk(QFile &file)
{
    if (!file.isOpen() || !file.flush())
        return false;
    const int descriptor = file.handle();
    if (descriptor < 0)
        return false;
    const intptr_t handle = _get_osfhandle(descriptor);
    if (handle == intptr_t(-1))
        return false;
    return FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != 0;
}

}
