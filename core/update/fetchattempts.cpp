#include "core/update/fetchattempts.h"

#include <QSet>

void FetchAttempts::reset()
{
    passes.clear();
}

QString FetchAttempts::recordPass(const QList<DownloadEntry> &queue)
{
    QSet<QString> queued;
    for (const DownloadEntry &e : queue) {
        const QString path = e.dir + e.file;
        if (passes.value(path) >= MaxPasses)
            return path;
        queued.insert(path);
    }
    QHash<QString, int> next;
    for (const QString &path : queued)
        next.insert(path, passes.value(path) + 1);
    passes.swap(next);
    return QString();
}
