#pragma once

#include "core/net/filejob.h"
#include "core/net/mirrorset.h"
#include "core/net/wrongcopies.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>

// Chooses the server of every game file's job for a Downloader and moves a failing one to
// another server: a whole-file transfer between its requests, any job (a block update
// included) when it ends without the file. The Downloader owns the jobs; this object only sees
// them between start and end. With the main server alone it always answers index 0 and never
// moves anything, so such a launcher asks exactly as before mirrors existed.
//
// How a server is judged: one failed request is one fault (FaultsToRest in a row rest it); a
// mirror's password demand is a fault, never the player's prompt; a mirror whose block map is
// another release's is stale and not used again in this run; a mirror whose copy of a file is
// wrong is dropped for the run once another server gave the file right or other bytes than
// its own (see WrongCopies), and never when the main server gives the same wrong bytes: then
// the entry is wrong and reported as it always was.
class MirrorRouter : public QObject
{
    Q_OBJECT

public:
    explicit MirrorRouter(const QUrl &mainServer = QUrl(), const QList<QUrl> &mirrors = {},
                          QObject *parent = nullptr);

    // Whether target is a game file a mirror may serve: one the manifest gives a digest for.
    static bool mayUseMirrors(const FileJob::Target &target);

    MirrorSet &servers() { return set; }
    bool hasMirrors() const { return set.size() > 1; }

    // The server for a new job of the game file at path (see MirrorSet::pick), avoiding the
    // ones it already failed on in this run; the main server when a mirror's wrong copy of it
    // waits for the main server's word.
    int choose(const QString &path);
    // Follows job (a whole-file transfer or a block job), which asks server first: it is moved
    // on a connection that fails or stalls, once the job asks again. sourceFor gives the
    // request source of a server.
    void attach(FileJob *job, int server, std::function<FileJob::Target(int)> sourceFor);
    // The job ended with outcome: scores its server and returns true when the file should be
    // asked again from another server, as the same kind of job (the part file stays with its
    // resume state). A mirror's password demand becomes Failed.
    bool endedOn(FileJob *job, FileJob::Outcome &outcome);
    // The file's whole answer arrived wrong WrongCopies::MaxFetches times in this start: it is
    // not asked again before a new manifest.
    bool wrongTooOften(const QString &path) const { return wrongCopies.exhausted(path); }
    // The file's job is over for this run (reported or dropped).
    void forget(const QString &path);
    // Every job was dropped: none is in flight any more.
    void forgetAll();
    // A new manifest: what the servers answered for files before counts no more.
    void newRelease() { wrongCopies.clear(); }

private:
    struct Followed
    {
        int server = 0;
        QElapsedTimer clock;
        qint64 startBytes = 0;
        bool faulted = false; // the request now under way has counted its fault
    };
    void fault(Followed &followed);
    void drop(const QList<int> &servers, const QString &path);
    void moveOn(FileJob *job, std::function<FileJob::Target(int)> sourceFor);
    bool judgeBlockRoad(const FileJob *job, Followed &followed, const QString &path);
    bool askElsewhere(const QString &path, int server);

    MirrorSet set;
    WrongCopies wrongCopies;
    QHash<QString, QSet<int>> tried; // by path: servers that failed the file in this run
    QSet<QString> mainFirst;         // paths whose next job asks the main server
    QHash<FileJob *, Followed> following;
};
