#include "core/platform/processexit.h"

#include <cstdio>
#include <cstdlib>

void endProcessNow(int code)
{
    // exit() would run static destructors while the worker and hashing threads still use Qt's
    // globals, which can crash the process on its way out and turn code 0 into a signal.
    std::fflush(nullptr);
    std::_Exit(code);
}
