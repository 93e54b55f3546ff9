#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN

namespace TestUtil {

// Windows has no per-process limit on file sizes: the limit is never active there, and the
// tests that need one skip.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit(qint64) {}
    bool isActive() const { return false; }
};

}

#else

#include <csignal>
#include <sys/resource.h>

namespace TestUtil {

// Makes every write that would grow a regular file past `bytes` fail half-way (EFBIG), the
// way a full disk does, for the lifetime of the object. The limit holds for the whole process,
// so keep the scope to the one operation under test. SIGXFSZ, which would end the process, is
// ignored meanwhile.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        active = ::getrlimit(RLIMIT_FSIZE, &previousLimit) == 0;
        if (active) {
            rlimit lowered = previousLimit;
            lowered.rlim_cur = bytes;
            active = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
        }
    }
    ~ScopedFileSizeLimit()
    {
        if (active)
            ::setrlimit(RLIMIT_FSIZE, &previousLimit);
        std::signal(SIGXFSZ, previousHandler);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit &) = delete;
    ScopedFileSizeLimit &operator=(const ScopedFileSizeLimit &) = delete;

    bool isActive() const { return active; }

private:
    rlimit previousLimit{};
    void (*previousHandler)(int) = SIG_DFL;
    bool active = false;
};

}

#endif
