#include "core/update/fetchattempts.h"

void FetchAttempts::reset()
{
    passes.clear();
    wholeThisPass.clear();
    attemptedThisPass = false;
    barrenPasses = 0;
}

void FetchAttempts::fetched(const QString &path, bool whole)
{
    attemptedThisPass = true;
    if (whole)
        wholeThisPass.insert(path);
}

QString FetchAttempts::recordPass(const QList<DownloadEntry> &queue)
{
    if (attemptedThisPass)
        barrenPasses = wholeThisPass.isEmpty() ? barrenPasses + 1 : 0;
    QString stuck;
    QHash<QString, int> next;
    for (const DownloadEntry &e : queue) {
        const QString path = e.dir + e.file;
        // Only a fetch that was made and arrived counts: files a pass never got to, or whose
        // transfer broke off, are not held against them.
        const int count = passes.value(path) + (wholeThisPass.contains(path) ? 1 : 0);
        if (count >= MaxPasses && stuck.isEmpty())
            stuck = path;
        next.insert(path, count);
    }
    if (stuck.isEmpty() && barrenPasses > MaxBarrenPasses && !queue.isEmpty())
        stuck = queue.first().dir + queue.first().file;
    passes.swap(next);
    wholeThisPass.clear();
    attemptedThisPass = false;
    return stuck;
}

int FetchAttempts::delayMs() const
{
    if (barrenPasses <= 0 || barrenPasses > MaxBarrenPasses)
        return 0;
    return FirstDelayMs << (barrenPasses - 1);
}
