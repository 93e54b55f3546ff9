// CreateHardLinkW on NTFS: the new name refers to the same file record, so nothing is copied.
#include "core/platform/hardlink.h"

#include "core/platform/longpath.h"

#include <QFileInfo>

#include <windows.h>

namespace Platform {

bool hardLink(const QString &source, const QString &target)
{
    const QString from = extendedLengthPath(QFileInfo(source).absoluteFilePath());
    const QString to = extendedLengthPath(QFileInfo(target).absoluteFilePath());
    return CreateHardLinkW(reinterpret_cast<const wchar_t *>(to.utf16()),
                           reinterpret_cast<const wchar_t *>(from.utf16()), nullptr)
        != 0;
}

}
