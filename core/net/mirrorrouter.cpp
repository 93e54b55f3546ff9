#include "core/net/mirrorrouter.h"

#include <QDebug>

bool MirrorRouter::mayUseMirrors(const FileJob::Target &target)
{
    // The manifest and its signature have routes of their own (the main server, or with a
    // release key the next server after one that failed them); they never move in between. A
    // file asked for without a digest has nothing to check a mirror's copy against.
    return target.local.isEmpty() && !target.singleAttempt && (!target.md5.isEmpty() || !target.sha256.isEmpty());
}

MirrorRouter::MirrorRouter(const QUrl &mainServer, const QList<QUrl> &mirrors, QObject *parent)
    : QObject(parent)
    , set(mainServer, mirrors)
{
}

int MirrorRouter::choose(const QString &path)
{
    if (!hasMirrors())
        return 0;
    if (mainFirst.remove(path))
        return 0;
    const int server = set.pick(tried.value(path));
    return server >= 0 ? server : qMax(set.pick(), 0);
}

void MirrorRouter::attach(FileJob *job, int server, std::function<FileJob::Target(int)> sourceFor)
{
    set.started(server);
    Followed followed;
    followed.server = server;
    followed.clock.start();
    followed.startBytes = job->received();
    following.insert(job, followed);
    if (!hasMirrors() || !mayUseMirrors(job->target()))
        return;
    connect(job, &FileJob::networkError, this, [this, job](QNetworkReply::NetworkError code) {
        if (code != QNetworkReply::OperationCanceledError && following.contains(job))
            fault(following[job]);
    });
    connect(job, &FileJob::stalled, this, [this, job] {
        if (following.contains(job))
            fault(following[job]);
    });
    connect(job, &FileJob::retrying, this, [this, job, sourceFor] { moveOn(job, sourceFor); });
}

// A request that broke off is asked again at once by the job; it goes to the best server this
// file has not failed on yet. When it failed on all of them, the best one gets it again.
void MirrorRouter::moveOn(FileJob *transfer, std::function<FileJob::Target(int)> sourceFor)
{
    if (!following.contains(transfer))
        return;
    Followed &followed = following[transfer];
    followed.faulted = false; // a new request
    const QString path = transfer->target().localPath();
    tried[path].insert(followed.server);
    int next = set.pick(tried.value(path));
    if (next < 0)
        next = set.pick();
    if (next < 0 || next == followed.server)
        return;
    qDebug().noquote() << "Downloader::MirrorMove" << path << "from" << set.base(followed.server).toDisplayString()
                       << "to" << set.base(next).toDisplayString();
    set.ended(followed.server);
    set.started(next);
    followed.server = next;
    transfer->moveTo(sourceFor(next));
}

// One failed request is one fault, however many ways it reported its failure.
void MirrorRouter::fault(Followed &followed)
{
    if (followed.faulted)
        return;
    followed.faulted = true;
    if (set.fault(followed.server))
        qDebug().noquote() << "Downloader::MirrorResting" << set.base(followed.server).toDisplayString()
                           << MirrorSet::FaultsToRest << "faults in a row";
}

void MirrorRouter::drop(const QList<int> &servers, const QString &path)
{
    for (const int server : servers) {
        if (set.servedWrongCopy(server))
            qDebug().noquote() << "Downloader::MirrorDropped" << set.base(server).toDisplayString()
                               << "served a wrong copy of" << path << "- not used again in this run";
    }
}

void MirrorRouter::forget(const QString &path)
{
    tried.remove(path);
    mainFirst.remove(path);
}

void MirrorRouter::forgetAll()
{
    for (const Followed &followed : qAsConst(following))
        set.ended(followed.server);
    following.clear();
    tried.clear();
    mainFirst.clear();
}

// The file is asked again when a server is left that has not failed it in this run.
bool MirrorRouter::askElsewhere(const QString &path, int server)
{
    tried[path].insert(server);
    if (set.pick(tried.value(path)) >= 0)
        return true;
    forget(path);
    return false;
}

// What a block job's server did: a mirror that gave another release's map, bytes the map does
// not describe, no map or no ranges, is left for another server's block map; the main server's
// release is the one there is, and the file is then fetched whole as before.
bool MirrorRouter::judgeBlockRoad(const FileJob *job, Followed &followed, const QString &path)
{
    const int server = followed.server;
    switch (job->finding()) {
    case FileJob::Finding::Stale:
        if (server != 0 && set.markStale(server))
            qDebug().noquote() << "Downloader::MirrorStale" << set.base(server).toDisplayString()
                               << "holds another release's block map of" << path << "- not used again in this run";
        break;
    case FileJob::Finding::WrongBytes:
        // Convicted only once another server gives the file right.
        if (server != 0)
            wrongCopies.wrong(path, server, QString(), false);
        break;
    case FileJob::Finding::NoBlockRoad:
    case FileJob::Finding::Fault:
        if (server != 0)
            fault(followed);
        break;
    case FileJob::Finding::None:
    case FileJob::Finding::Local:
        return false;
    }
    return server != 0 && askElsewhere(path, server);
}

bool MirrorRouter::endedOn(FileJob *job, FileJob::Outcome &outcome)
{
    Followed followed = following.take(job);
    set.ended(followed.server);
    const FileJob::Target &target = job->target();
    const QString path = target.localPath();
    if (!mayUseMirrors(target))
        return false;
    // Counted with the main server alone too: no file costs more than its share in one start.
    if (outcome == FileJob::Outcome::Refused && (!hasMirrors() || followed.server == 0))
        drop(wrongCopies.wrong(path, followed.server, job->wrongCopy()), path);
    if (!hasMirrors())
        return false;
    if (outcome == FileJob::Outcome::PasswordRequired) {
        if (followed.server == 0)
            return false;
        outcome = FileJob::Outcome::Failed;
    }
    switch (outcome) {
    case FileJob::Outcome::Whole:
        set.delivered(followed.server, job->received() - followed.startBytes, followed.clock.elapsed());
        drop(wrongCopies.right(path, followed.server), path);
        forget(path);
        return false;
    case FileJob::Outcome::FetchWhole:
        return judgeBlockRoad(job, followed, path);
    case FileJob::Outcome::Refused: {
        // Only a copy that came whole from one server can convict it; bytes of two servers
        // that do not add up to the file may be either one's fault.
        if (followed.server != 0 && !job->mixedSources())
            drop(wrongCopies.wrong(path, followed.server, job->wrongCopy()), path);
        // Two servers with the same wrong bytes: the entry is wrong, and no server has better.
        if (wrongCopies.agreed(path) || wrongCopies.exhausted(path)) {
            forget(path);
            return false;
        }
        // The main server's copy tells a mirror's wrong copy from a wrong entry.
        if (followed.server != 0 && !wrongCopies.mainAnswered(path) && !tried.value(path).contains(0)) {
            tried[path].insert(followed.server);
            mainFirst.insert(path);
            return true;
        }
        break;
    }
    case FileJob::Outcome::Failed:
        if (job->finding() == FileJob::Finding::Local)
            return false;
        fault(followed);
        break;
    case FileJob::Outcome::PasswordRequired:
        break;
    }
    return askElsewhere(path, followed.server);
}
