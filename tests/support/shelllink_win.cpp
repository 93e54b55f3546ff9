/*
 * Loads a .lnk file into the shell's COM link object and copies out its target and working folder.
 * Each step from creating the object to loading the file runs only if the one before succeeded; a
 * failure leaves the result invalid and goes straight to the clean-up.
 */
#include "support/shelllink.h"

#include <QDir>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace TestUtil {

ShellLink readShellLink(const QString &linkPath)
{
    ShellLink result;
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW *link = nullptr;
    IPersistFile *file = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                     reinterpret_cast<void **>(&link)))
        && SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file)))
        && SUCCEEDED(file->Load(reinterpret_cast<LPCOLESTR>(QDir::toNativeSeparators(linkPath).utf16()),
                                STGM_READ))) {
        wchar_t buffer[MAX_PATH] = {};
        if (SUCCEEDED(link->GetPath(buffer, MAX_PATH, nullptr, SLGP_RAWPATH)))
            result.target = QDir::fromNativeSeparators(QString::fromWCharArray(buffer));
        // Clears the target so that it cannot be taken for the working folder.
        buffer[0] = 0;
        if (SUCCEEDED(link->GetWorkingDirectory(buffer, MAX_PATH)))
            result.workingFolder = QDir::fromNativeSeparators(QString::fromWCharArray(buffer));
        result.valid = !result.target.isEmpty();
    }
    if (file)
        file->Release();
    if (link)
        link->Release();
    // A successful CoInitializeEx, S_FALSE included, needs its CoUninitialize; a failed one must
    // not have it. The interfaces are released before this, while COM is still up.
    if (SUCCEEDED(init))
        ::CoUninitialize();
    return result;
}

}
