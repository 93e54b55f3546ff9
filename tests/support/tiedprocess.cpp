#include "support/tiedprocess.h"

#include <sys/prctl.h>
#include <unistd.h>

TiedProcess::TiedProcess(int signal, QObject *parent)
    : QProcess(parent)
    , signal(signal)
    , parentPid(::getpid())
{
}

// Runs in the child between fork and exec: only async-signal-safe calls here.
void TiedProcess::setupChildProcess()
{
    ::prctl(PR_SET_PDEATHSIG, signal);
    // The test may have died before the line above took effect.
    if (::getppid() != parentPid)
        ::_exit(127);
}
