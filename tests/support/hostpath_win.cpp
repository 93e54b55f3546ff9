// Wine's kernel32 exports wine_get_unix_file_name; Windows has no such function, and there a
// path is left as it is.
#include "support/hostpath.h"

#include <QDir>
#include <QFile>

#include <windows.h>

namespace HostPath {

QString forHostTool(const QString &path)
{
    using UnixName = char *(__cdecl *)(LPCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto unixName = kernel ? reinterpret_cast<UnixName>(
                              reinterpret_cast<void *>(GetProcAddress(kernel, "wine_get_unix_file_name")))
                                 : nullptr;
    if (!unixName)
        return path;
    const QString native = QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
    char *name = unixName(reinterpret_cast<LPCWSTR>(native.utf16()));
    if (!name)
        return path;
    const QString result = QFile::decodeName(QByteArray(name));
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

}
