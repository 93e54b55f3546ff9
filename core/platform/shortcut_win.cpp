// Writes a shell link (.lnk) through the shell's IShellLinkW object and saves it with its
// IPersistFile interface. COM is initialised for the call if the thread has not done so yet;
// a thread already in the multi-threaded apartment is used as it is. Save() overwrites an
// existing link of the same name, so the shortcut is refreshed on every call.

#include "core/platform/shortcut.h"
#include "core/platform/longpath.h"

#include <QDir>
#include <QFileInfo>

#include <string>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace {

class ComApartment
{
public:
    ComApartment() : initialised(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComApartment()
    {
        // S_FALSE (already initialised) counts as success and must be balanced too;
        // RPC_E_CHANGED_MODE does not.
        if (initialised)
            ::CoUninitialize();
    }
    ComApartment(const ComApartment &) = delete;
    ComApartment &operator=(const ComApartment &) = delete;

private:
    bool initialised;
};

template <typename T>
class ComRef
{
public:
    ComRef() = default;
    ~ComRef()
    {
        if (ptr)
            ptr->Release();
    }
    ComRef(const ComRef &) = delete;
    ComRef &operator=(const ComRef &) = delete;

    T *operator->() const { return ptr; }
    void **out() { return reinterpret_cast<void **>(&ptr); }

private:
    T *ptr = nullptr;
};

std::wstring nativePath(const QString &path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath())).toStdWString();
}

} // namespace

namespace Platform {

bool writeShortcut(const QString &linkPath, const QString &gameFolder, const QString &targetExe)
{
    if (!QDir().mkpath(QFileInfo(linkPath).absolutePath()))
        return false;

    const std::wstring target = nativePath(QDir(gameFolder).absoluteFilePath(targetExe));
    const std::wstring workingFolder = nativePath(gameFolder);
    const std::wstring link = nativePath(linkPath);

    // The apartment must outlive the interface pointers, which are released first.
    const ComApartment apartment;
    ComRef<IShellLinkW> shellLink;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  shellLink.out())))
        return false;
    if (FAILED(shellLink->SetPath(target.c_str()))
        || FAILED(shellLink->SetWorkingDirectory(workingFolder.c_str())))
        return false;
    // The launcher's own icon resource is the first in its executable.
    shellLink->SetIconLocation(target.c_str(), 0);

    // Save() would refuse a read-only file, or keep its read-only attribute where it can write
    // it; the shortcut is the launcher's own and is refreshed on every start.
    const QString linkFile = Platform::extendedLengthPath(QFileInfo(linkPath).absoluteFilePath());
    const auto linkName = reinterpret_cast<LPCWSTR>(linkFile.utf16());
    const DWORD attributes = ::GetFileAttributesW(linkName);
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)
        && (attributes & FILE_ATTRIBUTE_READONLY))
        ::SetFileAttributesW(linkName, attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));

    ComRef<IPersistFile> file;
    if (FAILED(shellLink->QueryInterface(IID_IPersistFile, file.out())))
        return false;
    return SUCCEEDED(file->Save(link.c_str(), TRUE));
}

} // namespace Platform
