#pragma once

#include <QProcess>

#include <csignal>
#include <sys/types.h>

// A child process that the kernel signals as soon as the test process is gone, however it
// ends: a test killed by ctest's timeout must not leave a server holding its port or a
// launcher writing into a deleted folder. Linux only, like the tests that use it.
class TiedProcess : public QProcess
{
public:
    // signal: what the child gets; a server that must take its own workers down wants SIGTERM.
    explicit TiedProcess(int signal = SIGKILL, QObject *parent = nullptr);

protected:
    void setupChildProcess() override;

private:
    int signal;
    pid_t parentPid;
};
