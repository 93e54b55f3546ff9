// MoveFileExW with MOVEFILE_REPLACE_EXISTING replaces the target in one step; a target held
// open without delete sharing makes it fail and the old file stays.
#include "core/platform/filereplace.h"

#include <QDir>

#include <windows.h>

namespace Platform {

bool replaceFile(const QString &source, const QString &target)
{
    const QString from = QDir::toNativeSeparators(source);
    const QString to = QDir::toNativeSeparators(target);
    return MoveFileExW(reinterpret_cast<LPCWSTR>(from.utf16()), reinterpret_cast<LPCWSTR>(to.utf16()),
                       MOVEFILE_REPLACE_EXISTING) != 0;
}

}
