// MoveFileExW with MOVEFILE_REPLACE_EXISTING replaces the target in one step; a target held
// open without delete sharing makes it fail and the old file stays. Both paths take the
// extended-length form, so a game file 260 characters deep or more is replaced like any other.
#include "core/platform/filereplace.h"
#include "core/platform/longpath.h"

#include <QFileInfo>

#include <windows.h>

namespace Platform {

bool replaceFile(const QString &source, const QString &target)
{
    const QString from = extendedLengthPath(QFileInfo(source).absoluteFilePath());
    const QString to = extendedLengthPath(QFileInfo(target).absoluteFilePath());
    return MoveFileExW(reinterpret_cast<LPCWSTR>(from.utf16()), reinterpret_cast<LPCWSTR>(to.utf16()),
                       MOVEFILE_REPLACE_EXISTING) != 0;
}

}
