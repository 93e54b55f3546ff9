#pragma once

#include <QHash>
#include <QString>

// How the block road went for each file in one start. A road that keeps failing while its
// servers answer (a map that stalls, a 5xx for every range, ranges cut short) is given up for
// the file in this start, which is then fetched whole: the whole-file road resumes after a
// break and has its own rules for a server that keeps failing. A server that cannot be reached
// at all is not the road's failure: the whole file would not come either.
class BlockRoads
{
public:
    static constexpr int MaxFailures = 2;

    // A block job of path failed; returns true when this closes its road.
    bool failed(const QString &path) { return ++failures[path] >= MaxFailures; }
    void succeeded(const QString &path) { failures.remove(path); }
    bool closed(const QString &path) const { return failures.value(path) >= MaxFailures; }

private:
    QHash<QString, int> failures;
};
