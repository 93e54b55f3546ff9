#pragma once

#include "core/ownnames.h"

#include <QString>

// The timestamp of the newest signed release a game folder has accepted, kept in the folder
// itself so that a server (or anyone answering in its name) cannot hand it an older, validly
// signed release with known faults.
class RollbackStore
{
public:
    explicit RollbackStore(const QString &gameFolder);

    // The file name at the top of the game folder.
    static QString fileName() { return OwnNames::releaseRecord(); }

    // The highest accepted timestamp; 0 when none is kept or the file cannot be read.
    qint64 highest() const;

    // Whether a release signed at timestamp may be used: not older than the highest accepted.
    bool allows(qint64 timestamp) const { return timestamp >= 0 && timestamp >= highest(); }

    // Records timestamp as accepted. Refuses (false, with the reason) a timestamp lower than
    // the kept one; writes, atomically, only when it raises the kept value, and never over a
    // kept file that cannot be read.
    bool accept(qint64 timestamp, QString *reason);

private:
    struct Kept
    {
        qint64 value;
        bool unreadable; // present but cannot be opened
    };
    Kept read() const;

    QString path;
};
