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
