// A Windows console shows bytes in its own code page and the C run-time turns "\n" into
// "\r\n" on text streams; both are switched off here.
#include "console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

void prepareConsole()
{
    SetConsoleOutputCP(CP_UTF8);
    _setmode(_fileno(stdout), _O_BINARY);
}

bool stderrIsTerminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

// The console's own input (CONIN$), so that a redirected standard input is never taken for the
// operator's answer; read as UTF-16 and handed on as UTF-8, the form minisign passwords take.
bool readPassword(const QString &prompt, QByteArray *password)
{
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return false;
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD written = 0;
    if (out != INVALID_HANDLE_VALUE)
        WriteConsoleW(out, reinterpret_cast<const wchar_t *>(prompt.utf16()), DWORD(prompt.size()), &written, nullptr);
    DWORD mode = 0;
    const bool quiet = GetConsoleMode(in, &mode) != 0;
    if (quiet)
        SetConsoleMode(in, (mode | ENABLE_LINE_INPUT) & ~DWORD(ENABLE_ECHO_INPUT));
    QString typed;
    wchar_t c = 0;
    DWORD read = 0;
    while (ReadConsoleW(in, &c, 1, &read, nullptr) && read == 1 && c != L'\r' && c != L'\n')
        typed.append(QChar(ushort(c)));
    if (quiet)
        SetConsoleMode(in, mode);
    if (out != INVALID_HANDLE_VALUE) {
        WriteConsoleW(out, L"\r\n", 2, &written, nullptr);
        CloseHandle(out);
    }
    CloseHandle(in);
    *password = typed.toUtf8();
    return true;
}
