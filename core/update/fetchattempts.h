#pragma once

#include "core/update/downloadentry.h"

#include <QHash>
#include <QList>
#include <QString>

// Counts, per file, the check passes in a row that fetched it. A file whose fetched content
// keeps failing its digest (an error page, a wrong digest in the manifest) would otherwise be
// fetched again on every pass, for ever, from every player's launcher.
class FetchAttempts
{
public:
    static constexpr int MaxPasses = 3;

    // Forgets every count: a new manifest (after a login) starts afresh.
    void reset();

    // Takes the queue of a finished check pass. Returns the path (folder + name) of the first
    // queued file that was already fetched in MaxPasses passes in a row, or an empty string
    // after counting this pass's fetches. Files the pass found correct are forgotten.
    QString recordPass(const QList<DownloadEntry> &queue);

private:
    QHash<QString, int> passes;
};
