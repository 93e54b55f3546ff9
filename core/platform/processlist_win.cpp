// Walks a tool-help snapshot of all processes. Each entry carries the executable's file name
// without its folder (szExeFile), which is compared as it stands: same length, same UTF-16
// units. The snapshot handle is owned by a guard so that every return path closes it.

#include "core/platform/processlist.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <tlhelp32.h>

namespace {

class SnapshotHandle
{
public:
    explicit SnapshotHandle(HANDLE snapshot) : handle(snapshot) {}
    ~SnapshotHandle()
    {
        if (isValid())
            ::CloseHandle(handle);
    }
    SnapshotHandle(const SnapshotHandle &) = delete;
    SnapshotHandle &operator=(const SnapshotHandle &) = delete;

    bool isValid() const { return handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle; }

private:
    HANDLE handle;
};

} // namespace

namespace Platform {

int findProcessId(const std::wstring &exeName)
{
    // Some entries have no image name (wine lists a process it is still starting that way);
    // an empty name is no program's, so it never matches one of them.
    if (exeName.empty())
        return 0;
    const SnapshotHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.isValid())
        return 0;

    // The record's size is 556 bytes in a 32-bit build but larger in a 64-bit one (the heap id
    // is pointer sized); the API rejects any size but its own, so it must be sizeof.
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);

    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        if (exeName == entry.szExeFile)
            return static_cast<int>(entry.th32ProcessID);
    }
    return 0;
}

} // namespace Platform
