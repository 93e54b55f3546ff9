// Windows: names in a game folder are compared without regard to letter case (NTFS and FAT
// as Windows mounts them), and both separators are separators.
#include "core/platform/pathkey.h"

namespace Platform {

QString pathKey(const QString &relativePath)
{
    return windowsPathKey(relativePath);
}

}
