#include "core/platform/instancelock.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <windows.h>

namespace {

// A file being deleted refuses new opens with ERROR_ACCESS_DENIED for a moment, as does a
// folder without rights for good: the first is waited out.
constexpr int AccessDeniedRounds = 5;
constexpr int AccessDeniedWaitMs = 20;

}

InstanceLock::Result InstanceLock::attempt()
{
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    for (int round = 0;; ++round) {
        // No sharing: while this handle is open no other process can open the file at all, and
        // the system closes the handle, and deletes the file, when the process ends however it
        // ends.
        const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
                return Result::HeldElsewhere;
            if (error == ERROR_ACCESS_DENIED && round + 1 < AccessDeniedRounds) {
                QThread::msleep(AccessDeniedWaitMs);
                continue;
            }
            return Result::NotWritable;
        }
        // For people looking at the folder only; nothing reads it back. A full disk fails here.
        const QByteArray pid = QByteArray::number(qint64(QCoreApplication::applicationPid())) + "\r\n";
        DWORD written = 0;
        if (!WriteFile(h, pid.constData(), DWORD(pid.size()), &written, nullptr) || written != DWORD(pid.size())
            || !SetEndOfFile(h)) {
            CloseHandle(h);
            return Result::NotWritable;
        }
        handle = reinterpret_cast<qintptr>(h);
        return Result::Locked;
    }
}

void InstanceLock::release()
{
    // FILE_FLAG_DELETE_ON_CLOSE removes the file with the last handle.
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}
