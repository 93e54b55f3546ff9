// POSIX terminals take UTF-8 as it is and make no difference between text and binary output,
// so only the terminal test remains.
#include "console.h"

#include <unistd.h>

void prepareConsole()
{
}

bool stderrIsTerminal()
{
    return isatty(STDERR_FILENO) != 0;
}
