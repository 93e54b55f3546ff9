// Windows: the thread's priority class is lowered below that of the window's thread.
#include "core/platform/threadpriority.h"

#include <windows.h>

namespace Platform {

void lowerCurrentThreadPriority()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}
