#pragma once

#include "core/net/mirrorset.h"
#include "core/net/transfer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>

// Chooses the server of every game file's request for a Downloader and moves a failing
// transfer to another one. The Downloader owns the transfers; this object only sees them
// between start and end. With the main server alone it always answers index 0 and never
// moves anything, so such a launcher asks exactly as before mirrors existed.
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

    // The server for a new transfer of the game file at path (see MirrorSet::pick), avoiding
    // the ones it already failed on in this run.
    int choose(const QString &path);
    // Follows job (a whole-file transfer or a block job), which asks server first: it is moved
    // on a connection that fails or stalls, once the job asks again. sourceFor gives the
    // request source of a server.
    void attach(FileJob *job, int server, std::function<FileJob::Target(int)> sourceFor);
    // The job ended with outcome: scores its server and returns true when the file should be
    // asked again from another server (the part file stays with its resume state). A
    // mirror's password demand becomes Failed: the player's password is the main server's.
    bool endedOn(FileJob *job, FileJob::Outcome &outcome);
    // The file's transfer is over for this run (reported or dropped).
    void forget(const QString &path) { tried.remove(path); }
    // Every transfer was dropped: none is in flight any more.
    void forgetAll();

private:
    struct Followed
    {
        int server = 0;
        QElapsedTimer clock;
        qint64 startBytes = 0;
    };
    void fault(int server);
    void moveOn(FileJob *job, std::function<FileJob::Target(int)> sourceFor);

    MirrorSet set;
    QHash<QString, QSet<int>> tried; // by path: servers that failed the file in this run
    QHash<FileJob *, Followed> following;
};
