#pragma once

#include "core/net/downloadentry.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

// Keeps an update from fetching for ever. Per file it counts the check passes in a row whose
// fetch of it arrived whole: a file whose content keeps failing its digest (an error page, a
// wrong digest in the manifest) would otherwise be fetched on every pass, from every player's
// launcher. Passes that fetched nothing whole (the server is away) are spaced out instead,
// 2, 4, 8 and 16 seconds apart, and after that the update gives up all the same.
class FetchAttempts
{
public:
    static constexpr int MaxPasses = 3;
    static constexpr int MaxBarrenPasses = 4;
    static constexpr int FirstDelayMs = 2000;

    // Forgets every count: a new manifest (after a login) starts afresh.
    void reset();

    // The transfer of path (folder + name) ended in the pass now fetching.
    void fetched(const QString &path, bool whole);

    // Takes the queue of a finished check pass. Returns the path of the first queued file that
    // arrived whole in MaxPasses passes in a row (or, once the back-off is used up, the first
    // queued file), or an empty string. Files the pass found correct are forgotten.
    QString recordPass(const QList<DownloadEntry> &queue);

    // How long to wait before fetching the queue just recorded.
    int delayMs() const;

private:
    QHash<QString, int> passes;
    QSet<QString> wholeThisPass;
    bool attemptedThisPass = false;
    int barrenPasses = 0;
};
