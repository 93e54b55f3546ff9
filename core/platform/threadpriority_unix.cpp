// Linux schedules threads by niceness; QThread::LowPriority has no effect under the default
// policy, so the calling thread alone is given a higher nice value.
#include "core/platform/threadpriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform {

void lowerCurrentThreadPriority()
{
#ifdef SYS_gettid
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
}

}
