#include "core/net/downloader.h"

#include "core/buildconfig.h"
#include "core/net/flushqueue.h"
#include "core/net/mirrorrouter.h"
#include "core/ownnames.h"
#include "core/platform/pathkey.h"

#include <QDebug>
#include <QFile>
#include "core/net/httpengine.h"

#include <QTimer>

#include <algorithm>
#include <climits>

namespace {

const QString ManifestName = OwnNames::manifest();
const QString ServerFolder = QStringLiteral("/zeph2/");
const QString UserName = QStringLiteral("anonymous");
constexpr int SpeedSampleMs = 1000;
constexpr int ProgressMs = 100;

DownloaderOptions withAddress(const QString &host, int port)
{
    DownloaderOptions options;
    options.server.host = host;
    options.server.port = port;
    return options;
}

}

DownloaderOptions::DownloaderOptions()
    : server(UpdateServerAddress::builtIn())
    , releaseKey(BuildConfig::ReleaseKey)
    , mirrorsPinned(BuildConfig::UpdateMirrorsPinned)
{
}

Downloader::Downloader(QObject *parent)
    : Downloader(DownloaderOptions(), parent)
{
}

Downloader::Downloader(const QString &host, int port, QObject *parent)
    : Downloader(withAddress(host, port), parent)
{
}

Downloader::Downloader(const DownloaderOptions &options, QObject *parent)
    : QObject(parent)
    , options(options)
{
    qRegisterMetaType<DownloadEntry>("DownloadEntry");
}

Downloader::~Downloader()
{
    // Transfers close their part files and end their requests while the engine still exists.
    DropTransfers();
    delete engine;
}

QString Downloader::errorMessage(QNetworkReply::NetworkError code)
{
    const QString number = QString::number(int(code));
    if (code == QNetworkReply::NoError)
        return QString();
    if (code >= QNetworkReply::ConnectionRefusedError && code <= QNetworkReply::TimeoutError)
        return QStringLiteral("Networking error (") + number + QLatin1Char(')');
    if ((code >= QNetworkReply::ProxyConnectionRefusedError
         && code <= QNetworkReply::ProxyAuthenticationRequiredError)
        || code == QNetworkReply::UnknownProxyError)
        return QStringLiteral("Proxy error (") + number + QLatin1Char(')');
    if (code == QNetworkReply::AuthenticationRequiredError)
        return QStringLiteral("Password required");
    return QStringLiteral("Server error (") + number + QLatin1Char(')');
}

void Downloader::Connect()
{
    qDebug() << "Downloader::Connect";
    // A manifest left by an earlier run must never be read as this run's.
    QFile::remove(ManifestName);

    mainServer.base = options.server.baseUrl();
    if (options.server.encrypted())
        mainServer.caPem = options.server.caPem;
    mainServer.user = UserName;
    speed = 0;

    engine = new HttpEngine(this);
    flushes = new FlushQueue(this);
    router = new MirrorRouter(options.server.baseUrl(), options.mirrors, this);
    speedTimer = createTimer(SpeedSampleMs, &Downloader::UpdateSpeedInfo);
    downloadInfoTimer = createTimer(ProgressMs, &Downloader::UpdateDownloadInfo);

    bytesSinceSample = 0;
    speedClock.start();
    speedTimer->start();
    downloadInfoTimer->start();

    Login(QString());
}

void Downloader::Login(QString pwd)
{
    qDebug() << "Downloader::Login";
    password = pwd;
    mainServer.password = password;
    awaitingLogin = false;
    // Sampling pauses while the player is asked for a password; without this the speed shown
    // after the password would stay frozen at its last value.
    if (!speedTimer->isActive()) {
        bytesSinceSample = 0;
        speedClock.restart();
        speedTimer->start();
    }
    // Every login starts the whole update again from the manifest.
    DropTransfers();
    router->newRelease();
    DownloadFile(QString(), ManifestName);
}

int Downloader::serverCount() const
{
    return router->servers().size();
}

QUrl Downloader::serverAddress(int server) const
{
    return router->servers().base(server);
}

void Downloader::fetchNamed(const QList<NamedFile> &files, int server)
{
    if (awaitingLogin)
        return; // everything starts again from the manifest after the login
    for (const NamedFile &file : files) {
        QFile::remove(file.local);
        Transfer::Target target;
        target.file = file.file;
        target.local = file.local;
        target.bound = file.bound;
        target.sha256 = file.sha256;
        // Asked once, as the manifest is: its owner decides where to ask next.
        target.singleAttempt = true;
        target.needsBytes = true;
        namedServers.insert(Platform::pathKey(target.localPath()), server);
        enqueue(target);
    }
}

void Downloader::useMirrors(const QList<QUrl> &mirrors)
{
    const int before = router->servers().size();
    router->servers().add(mirrors);
    qDebug().noquote() << "Downloader::MirrorList" << router->servers().size() - before << "mirrors added";
}

void Downloader::DownloadFile(QString dir, QString file)
{
    Transfer::Target target;
    target.dir = dir;
    target.file = file;
    if (dir.isEmpty() && file == ManifestName) {
        // A manifest that does not arrive at once is a manifest that did not arrive: the
        // player may play with what is installed instead of waiting for a hung server.
        target.bound = OwnNames::MaxManifestBytes;
        target.singleAttempt = true;
        target.needsBytes = true;
        if (named && !awaitingLogin) {
            named->manifestWanted(*this);
            return;
        }
    }
    enqueue(target);
}

void Downloader::Fetch(DownloadEntry entry)
{
    Transfer::Target target;
    target.dir = entry.dir;
    target.file = entry.file;
    if (entry.sizeKnown) {
        target.bound = entry.size;
        target.size = entry.size;
    }
    target.md5 = entry.md5;
    target.sha256 = entry.sha256;
    target.blockMap = entry.blockMap;
    target.blockMapSha256 = entry.blockMapSha256;
    enqueue(target, entry.key);
}

void Downloader::DropTransfers()
{
    waiting.clear();
    requests.clear();
    const QList<FileJob *> dropped = running;
    running.clear();
    for (FileJob *transfer : dropped) {
        transfer->drop();
        delete transfer;
    }
    bytesReceived = bytesReported = 0;
    namedServers.clear();
    if (named)
        named->dropped();
    if (router)
        router->forgetAll();
}

// The one place a server's endpoint is built, for the manifest and game files alike. Only
// the main server is given the player's credentials and held to the operator's CA: a mirror is
// somebody else's cache, checked against the system's CAs as a CDN's certificate is, since
// what it serves counts only through the manifest's digests anyway, unless the operator built
// the launcher to hold mirrors to the pinned CA too.
HttpEndpoint Downloader::endpointOf(int server) const
{
    HttpEndpoint endpoint;
    if (server == 0) {
        endpoint = mainServer;
    } else {
        endpoint.base = router->servers().base(server);
        // Mirrors of the operator's own, certified by its private CA, are held to that CA.
        if (options.mirrorsPinned && endpoint.base.scheme() == QLatin1String("https"))
            endpoint.caPem = options.server.caPem;
    }
    endpoint.http2 = inFlight.offersHttp2();
    return endpoint;
}

// target as asked from server.
Transfer::Target Downloader::routed(Transfer::Target target, int server) const
{
    target.endpoint = endpointOf(server);
    target.url = target.endpoint.url(ServerFolder + target.dir + target.file);
    return target;
}

void Downloader::enqueue(const Transfer::Target &target, quint64 key)
{
    if (awaitingLogin)
        return; // everything starts again from the manifest after the login
    // Two transfers of one path would write one part file and rename each other's bytes;
    // two names of one file (on Windows, in other letter case) are one path.
    const QString path = Platform::pathKey(target.localPath());
    if (MirrorRouter::mayUseMirrors(target) && router->wrongTooOften(target.localPath()) && !requests.contains(path)) {
        // Its whole answer was wrong as often as a file may cost in one start: reported as
        // arrived and wrong, as its last answer was, without asking anyone again.
        qDebug().noquote() << "Downloader::WrongCopyLimit" << target.localPath() << "arrived wrong"
                           << WrongCopies::MaxFetches << "times in this start: not asked again";
        emit FileEnded(target.dir, target.file, true, key);
        emit FileDownloaded(target.file);
        return;
    }
    const bool joins = requests.contains(path);
    requests[path].append(key);
    if (joins)
        return;
    waiting.append(target);
    startWaiting();
}

void Downloader::startWaiting()
{
    while (requestsOpen() < inFlight.current() && !waiting.isEmpty()) {
        Transfer::Target target = waiting.takeFirst();
        // A named file goes where its owner asked for it; the bare manifest to the main server.
        const int server = MirrorRouter::mayUseMirrors(target) ? router->choose(target.localPath())
                                                               : namedServers.value(Platform::pathKey(target.localPath()), 0);
        target = routed(target, server);
        FileJob *transfer = makeJob(target);
        transfer->setFlushQueue(flushes);
        // A file waiting for the disk asks nothing of the server: the next one goes out.
        connect(transfer, &FileJob::waitsForDisk, this, &Downloader::startWaiting);
        // Every job is followed, a block job's map and ranges as a whole file's requests: a
        // whole-file transfer is moved on between its requests when its server fails it, any
        // job asked again elsewhere when it ends without the file.
        router->attach(transfer, server, [this, target](int next) { return routed(target, next); });
        if (auto *whole = qobject_cast<Transfer *>(transfer))
            whole->setVerifiedFiles(verified.get());
        connect(transfer, &FileJob::progressed, this, [this](qint64 bytes) {
            bytesReceived += bytes;
            bytesSinceSample += bytes;
        });
        connect(transfer, &FileJob::networkError, this, [this](QNetworkReply::NetworkError code) {
            const QString message = errorMessage(code);
            if (!message.isEmpty())
                emit NetworkError(message, true);
        });
        connect(transfer, &FileJob::answeredOver, this, [this](bool http2) {
            if (inFlight.answeredOver(http2))
                startWaiting();
        });
        connect(transfer, &FileJob::stalled, this, [this] { inFlight.stalled(); });
        connect(transfer, &FileJob::planned, this, [this, transfer](qint64 bytes) {
            for (const quint64 key : requests.value(Platform::pathKey(transfer->target().localPath())))
                emit FilePlanned(bytes, key);
        });
        connect(transfer, &FileJob::readLocally, this, [this, transfer](qint64 bytes, qint64 total) {
            emit FileReadLocally(bytes, total, firstKey(transfer));
        });
        connect(transfer, &FileJob::ended, this,
                [this, transfer](FileJob::Outcome outcome) { transferEnded(transfer, outcome); });
        running.append(transfer);
        transfer->start();
    }
}

int Downloader::requestsOpen() const
{
    return int(std::count_if(running.cbegin(), running.cend(), [](const FileJob *t) { return !t->awaitingDisk(); }));
}

// The job of one file: the installed maker's when it takes the file, else a Transfer. Either
// continues what an earlier Transfer of the path left.
FileJob *Downloader::makeJob(const Transfer::Target &target)
{
    // A job of another kind leaves what an earlier Transfer left for a later one.
    const QString path = Platform::pathKey(target.dir + target.file);
    if (jobMaker) {
        if (FileJob *job = jobMaker->make(engine, target, timing, resumable.value(path), this))
            return job;
    }
    return new Transfer(engine, target, timing, resumable.take(path), this);
}

void Downloader::transferEnded(FileJob *transfer, FileJob::Outcome outcome)
{
    if (!running.removeOne(transfer))
        return;
    transfer->deleteLater();
    const Transfer::Target target = transfer->target();
    if (router->endedOn(transfer, outcome)) {
        // Another server has the file: it goes first when a place is free, its bytes kept.
        if (transfer->received() > 0 && transfer->resumeState().remembered)
            resumable.insert(Platform::pathKey(target.dir + target.file), transfer->resumeState());
        waiting.prepend(target);
        startWaiting();
        return;
    }
    if (outcome == FileJob::Outcome::FetchWhole) {
        // The block road is not the way for this file: it is asked whole, as a file without a
        // map, under the same rules and routes as every other.
        Transfer::Target whole = target;
        whole.wholeOnly = true;
        waiting.prepend(whole);
        startWaiting();
        return;
    }
    router->forget(target.localPath());
    const QList<quint64> keys = requests.take(Platform::pathKey(target.localPath()));

    if (outcome == Transfer::Outcome::PasswordRequired) {
        // One prompt for all of them: everything starts again from the manifest after it.
        DropTransfers();
        awaitingLogin = true;
        speedTimer->stop();
        emit PasswordRequired();
        return;
    }
    // The window hears of every byte before it hears of the end, so no report about a file
    // comes after the update may have finished.
    if (bytesReceived != bytesReported) {
        emit CurrentFileBytes(transfer->received(), keys.value(0));
        emit BytesDownloaded(int(qMin<qint64>(bytesReceived - bytesReported, INT_MAX)), speed);
        bytesReported = bytesReceived;
    }
    const bool whole = outcome == Transfer::Outcome::Whole;
    if (!whole && transfer->received() > 0 && transfer->resumeState().remembered)
        resumable.insert(Platform::pathKey(target.dir + target.file), transfer->resumeState());

    if (namedServers.remove(Platform::pathKey(target.localPath())) > 0) {
        if (named)
            named->ended(*this, target.file, whole, transfer->answered());
    } else if (target.singleAttempt) {
        if (!whole)
            QFile::remove(target.dir + target.file); // it would read as an empty game folder
        for (int i = 0; i < keys.size(); ++i) {
            if (whole)
                emit FileDownloaded(target.file);
            else
                emit ManifestFailed();
        }
    } else {
        const bool arrived = whole || outcome == Transfer::Outcome::Refused;
        for (const quint64 key : keys) {
            emit FileEnded(target.dir, target.file, arrived, key);
            emit FileDownloaded(target.file);
        }
    }
    startWaiting();
}

void Downloader::UpdateDownloadInfo()
{
    const qint64 delta = qMin<qint64>(bytesReceived - bytesReported, INT_MAX);
    emit CurrentFileBytes(running.isEmpty() ? 0 : running.first()->received(), firstKey(running.value(0)));
    emit BytesDownloaded(int(delta), speed);
    bytesReported += delta;
    downloadInfoTimer->start();
}

void Downloader::UpdateSpeedInfo()
{
    const qint64 ms = qMax<qint64>(speedClock.restart(), 1);
    speed = float((bytesSinceSample / 1024.0) / (ms / 1000.0));
    bytesSinceSample = 0;
    speedTimer->start();
}

// The key of the first request a transfer answers.
quint64 Downloader::firstKey(const FileJob *transfer) const
{
    return transfer ? requests.value(Platform::pathKey(transfer->target().localPath())).value(0) : 0;
}

QTimer *Downloader::createTimer(int intervalMs, void (Downloader::*slot)())
{
    // Single-shot and re-armed by hand, so each one is a periodic timer that can be paused.
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(intervalMs);
    connect(timer, &QTimer::timeout, this, slot);
    return timer;
}
