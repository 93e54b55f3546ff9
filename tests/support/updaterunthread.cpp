/*
 * Wires run, worker and thread together without starting anything; stop() asks the event loop to
 * end and then joins, and the destructor calls it again.
 */
#include "support/updaterunthread.h"

UpdateRunThread::UpdateRunThread(const DownloaderOptions &options)
    : worker(new Downloader(options))
    , run(options.releaseKey)
{
    run.attach(worker);
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, worker, &Downloader::Connect);
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
}

UpdateRunThread::~UpdateRunThread()
{
    stop();
}

void UpdateRunThread::stop()
{
    thread.quit();
    thread.wait();
}
