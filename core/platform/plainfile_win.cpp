// Windows: the attributes of the entry itself. A symbolic link, a junction and every other
// reparse point carry FILE_ATTRIBUTE_REPARSE_POINT whatever they point to, and
// GetFileAttributesW never follows one.
#include "core/platform/plainfile.h"
#include "core/platform/longpath.h"

#include <QFileInfo>

#include <windows.h>

namespace Platform {

PlainFile entryKind(const QString &path)
{
    if (path.isEmpty())
        return PlainFile::Missing;
    const QString native = extendedLengthPath(QFileInfo(path).absoluteFilePath());
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<LPCWSTR>(native.utf16()));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PlainFile::Missing
                                                                              : PlainFile::Other;
    }
    const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    return attributes & notPlain ? PlainFile::Other : PlainFile::Plain;
}

Qt::CaseSensitivity fileNameCase()
{
    return Qt::CaseInsensitive;
}

}
