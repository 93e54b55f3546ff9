// POSIX: a path names a file byte for byte; "Data/A" and "data/a" are two files.
#include "core/platform/pathkey.h"

namespace Platform {

QString pathKey(const QString &relativePath)
{
    return relativePath;
}

}
