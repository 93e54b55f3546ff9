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
    const int server = set.pick(tried.value(path));
    return server >= 0 ? server : qMax(set.pick(), 0);
}

void MirrorRouter::attach(FileJob *transfer, int server, std::function<FileJob::Target(int)> sourceFor)
{
    set.started(server);
    Followed followed;
    followed.server = server;
    followed.clock.start();
    followed.startBytes = transfer->received();
    following.insert(transfer, followed);
    if (!hasMirrors() || !mayUseMirrors(transfer->target()))
        return;
    connect(transfer, &FileJob::networkError, this, [this, transfer](QNetworkReply::NetworkError code) {
        if (code != QNetworkReply::OperationCanceledError && following.contains(transfer))
            fault(following[transfer].server);
    });
    connect(transfer, &FileJob::stalled, this, [this, transfer] {
        if (following.contains(transfer))
            fault(following[transfer].server);
    });
    connect(transfer, &FileJob::retrying, this, [this, transfer, sourceFor] { moveOn(transfer, sourceFor); });
}

// A request that broke off is asked again at once by the transfer; it goes to the best server
// this file has not failed on yet. When it failed on all of them, the best one gets it again.
void MirrorRouter::moveOn(FileJob *transfer, std::function<FileJob::Target(int)> sourceFor)
{
    if (!following.contains(transfer))
        return;
    Followed &followed = following[transfer];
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

void MirrorRouter::fault(int server)
{
    if (set.fault(server))
        qDebug().noquote() << "Downloader::MirrorResting" << set.base(server).toDisplayString()
                           << MirrorSet::FaultsToRest << "faults in a row";
}

void MirrorRouter::forgetAll()
{
    for (const Followed &followed : qAsConst(following))
        set.ended(followed.server);
    following.clear();
    tried.clear();
}

bool MirrorRouter::endedOn(FileJob *transfer, FileJob::Outcome &outcome)
{
    const Followed followed = following.take(transfer);
    set.ended(followed.server);
    const FileJob::Target &target = transfer->target();
    if (!hasMirrors() || !mayUseMirrors(target))
        return false;
    if (outcome == Transfer::Outcome::PasswordRequired) {
        if (followed.server == 0)
            return false;
        outcome = Transfer::Outcome::Failed;
    }
    const QString path = target.localPath();
    switch (outcome) {
    case Transfer::Outcome::Whole:
        set.delivered(followed.server, transfer->received() - followed.startBytes, followed.clock.elapsed());
        tried.remove(path);
        return false;
    case Transfer::Outcome::Refused:
        // Only a copy that came whole from one server convicts it; bytes of two servers that
        // do not add up to the file may be either one's fault.
        if (!transfer->mixedSources() && set.servedWrongCopy(followed.server))
            qDebug().noquote() << "Downloader::MirrorDropped" << set.base(followed.server).toDisplayString()
                               << "served a wrong copy of" << path << "- not used again in this run";
        break;
    case Transfer::Outcome::Failed:
    case Transfer::Outcome::PasswordRequired:
        fault(followed.server);
        break;
    }
    tried[path].insert(followed.server);
    if (set.pick(tried.value(path)) >= 0)
        return true;
    tried.remove(path);
    return false;
}
