#pragma once

#include "core/net/downloader.h"
#include "core/update/updaterun.h"

#include <QThread>

// An update run and its worker on a thread of its own, as the launcher has them: the thread's
// start connects the worker, its end deletes the worker there. Set the worker up (timing, job
// maker) and connect to the run before start(); the thread is ended and joined at the latest
// when this goes.
class UpdateRunThread
{
public:
    // The run checks releases against the options' release key.
    explicit UpdateRunThread(const DownloaderOptions &options);
    ~UpdateRunThread();
    UpdateRunThread(const UpdateRunThread &) = delete;
    UpdateRunThread &operator=(const UpdateRunThread &) = delete;

    void start() { thread.start(); }
    // Ends the thread's loop and waits until the thread has ended.
    void stop();

    QThread thread;
    Downloader *worker; // deleted on its thread when the thread ends
    UpdateRun run;
};
