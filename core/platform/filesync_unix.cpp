// fsync(2) on the descriptor QFile holds.
#include "core/platform/filesync.h"

#include <QFile>

#include <cerrno>
#include <unistd.h>

namespace Platform {

bool flushToDisk(QFile &file)
{
    if (!file.isOpen() || !file.flush())
        return false;
    const int descriptor = file.handle();
    if (descriptor < 0)
        return false;
    int result;
    do {
        result = ::fsync(descriptor);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

}
