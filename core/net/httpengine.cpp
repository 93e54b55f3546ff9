// libcurl's multi interface on this thread's event loop: libcurl says which sockets it waits
// on (a QSocketNotifier each) and when it wants to be called back (one QTimer); both call
// curl_multi_socket_action. libcurl's callbacks only fill the exchanges; their signals are
// sent afterwards from here, outside of libcurl, so that an owner may abort, delete or ask
// anew from inside any of them.
#include "core/net/httpengine.h"

#include "core/net/httpeasy.h"

#include <QHash>
#include <QSocketNotifier>
#include <QTimer>

#include <mutex>

struct HttpEnginePrivate
{
    struct Watch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    static int onSocket(CURL *, curl_socket_t socket, int what, void *self, void *);
    static int onTimer(CURLM *, long timeoutMs, void *self);
    void act(curl_socket_t socket, int events);

    HttpEngine *engine = nullptr;
    CURLM *multi = nullptr;
    QTimer *timer = nullptr;
    QHash<curl_socket_t, Watch> sockets;
    // libcurl asked to be called back at once (a request just added, say): the engine's
    // loop does that itself before it waits, one pass of the event loop sooner than the timer.
    void runIfDue();

    bool inCurl = false;
    bool dying = false;
    bool dueNow = false;
};

int HttpEnginePrivate::onSocket(CURL *, curl_socket_t socket, int what, void *self, void *)
{
    auto *d = static_cast<HttpEnginePrivate *>(self);
    if (what == CURL_POLL_REMOVE && !d->dying) {
        // A connection kept for the next request is given up this way after every request and
        // watched again with the next one: its notifiers are only disabled, not made anew
        // each time. A disabled notifier watches nothing, so one whose socket was closed in
        // the meantime does no harm, and serves the next socket of that number.
        const auto it = d->sockets.constFind(socket);
        if (it != d->sockets.constEnd()) {
            it->read->setEnabled(false);
            it->write->setEnabled(false);
        }
        return 0;
    }
    if (d->dying) {
        const Watch watch = d->sockets.take(socket);
        // Possibly inside the notifier's own signal: disabled now, deleted later.
        for (QSocketNotifier *notifier : {watch.read, watch.write}) {
            if (notifier) {
                notifier->setEnabled(false);
                notifier->deleteLater();
            }
        }
        return 0;
    }
    Watch &watch = d->sockets[socket];
    if (!watch.read) {
        watch.read = new QSocketNotifier(qintptr(socket), QSocketNotifier::Read, d->engine);
        watch.write = new QSocketNotifier(qintptr(socket), QSocketNotifier::Write, d->engine);
        QObject::connect(watch.read, &QSocketNotifier::activated, d->engine,
                         [d, socket] { d->act(socket, CURL_CSELECT_IN); });
        QObject::connect(watch.write, &QSocketNotifier::activated, d->engine,
                         [d, socket] { d->act(socket, CURL_CSELECT_OUT); });
    }
    watch.read->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    watch.write->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
    return 0;
}

int HttpEnginePrivate::onTimer(CURLM *, long timeoutMs, void *self)
{
    auto *d = static_cast<HttpEnginePrivate *>(self);
    d->dueNow = timeoutMs == 0;
    if (timeoutMs < 0)
        d->timer->stop();
    else
        d->timer->start(int(qMin<long>(timeoutMs, 1 << 30)));
    return 0;
}

void HttpEnginePrivate::act(curl_socket_t socket, int events)
{
    int running = 0;
    inCurl = true;
    curl_multi_socket_action(multi, socket, events, &running);
    inCurl = false;
    engine->processDone();
    engine->deliver();
}

void HttpEnginePrivate::runIfDue()
{
    if (!dueNow || inCurl)
        return;
    dueNow = false;
    timer->stop();
    int running = 0;
    inCurl = true;
    curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    inCurl = false;
}

HttpEngine::HttpEngine(QObject *parent)
    : QObject(parent)
    , d(new HttpEnginePrivate)
    , kick(new QTimer(this))
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    d->engine = this;
    d->multi = curl_multi_init();
    d->timer = new QTimer(this);
    d->timer->setSingleShot(true);
    connect(d->timer, &QTimer::timeout, this, [this] { d->act(CURL_SOCKET_TIMEOUT, 0); });
    kick->setSingleShot(true);
    kick->setInterval(0);
    connect(kick, &QTimer::timeout, this, &HttpEngine::deliver);
    curl_multi_setopt(d->multi, CURLMOPT_SOCKETFUNCTION, &HttpEnginePrivate::onSocket);
    curl_multi_setopt(d->multi, CURLMOPT_SOCKETDATA, d.get());
    curl_multi_setopt(d->multi, CURLMOPT_TIMERFUNCTION, &HttpEnginePrivate::onTimer);
    curl_multi_setopt(d->multi, CURLMOPT_TIMERDATA, d.get());
    curl_multi_setopt(d->multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    // The scheduler keeps requests within these itself; libcurl's limit only backs it up.
    curl_multi_setopt(d->multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(PerServerHttp1));
    curl_multi_setopt(d->multi, CURLMOPT_MAX_CONCURRENT_STREAMS, long(PerServerHttp2));
}

HttpEngine::~HttpEngine()
{
    d->dying = true;
    for (const QPointer<HttpExchange> &x : qAsConst(queue)) {
        if (x)
            x->engine = nullptr;
    }
    queue.clear();
    for (auto it = d->sockets.begin(); it != d->sockets.end(); ++it) {
        delete it->read;
        delete it->write;
    }
    d->sockets.clear();
    // Exchanges still on the wire drop their handles here; they outlive the engine finished.
    for (HttpExchange *x : qAsConst(onWireList)) {
        if (x->easy) {
            curl_multi_remove_handle(d->multi, x->easy->handle);
            x->easy.reset();
        }
        x->engine = nullptr;
        x->done = true;
    }
    onWireList.clear();
    curl_multi_cleanup(d->multi);
}

HttpExchange *HttpEngine::get(const HttpExchange::Request &request, QObject *parent)
{
    auto *x = new HttpExchange(this, request, parent);
    queue.append(x);
    deliverSoon();
    return x;
}

int HttpEngine::limitFor(const QString &origin) const
{
    return servers.value(origin).http2 ? PerServerHttp2 : PerServerHttp1;
}

void HttpEngine::schedule()
{
    for (int i = 0; i < queue.size() && wire < TotalInFlight;) {
        HttpExchange *x = queue.at(i);
        if (!x) {
            queue.removeAt(i);
            continue;
        }
        const QString origin = HttpEndpoint::originOf(x->current);
        if (servers.value(origin).inFlight >= limitFor(origin)) {
            ++i;
            continue;
        }
        queue.removeAt(i);
        launch(x);
    }
}

void HttpEngine::launch(HttpExchange *x)
{
    x->queued = false;
    x->easy.reset(new HttpEasy(x));
    QString why;
    if (!x->easy->prepare(&why)) {
        x->easy.reset();
        x->done = true;
        x->failure = QNetworkReply::ProtocolUnknownError;
        x->failureText = why;
        x->owesFinished = true;
        owing.append(x);
        return;
    }
    ++wire;
    ++servers[HttpEndpoint::originOf(x->current)].inFlight;
    onWireList.insert(x);
    // Once per request: a redirect followed is the same request, its clocks already running.
    if (!x->wasStarted) {
        x->wasStarted = true;
        x->owesStarted = true;
        owing.append(x);
    }
    curl_multi_add_handle(d->multi, x->easy->handle);
}

// Takes x off the wire or out of the queue; nothing more is reported for it.
void HttpEngine::remove(HttpExchange *x)
{
    queue.removeAll(x);
    owing.removeAll(x);
    if (x->easy) {
        curl_multi_remove_handle(d->multi, x->easy->handle);
        x->easy.reset();
        --wire;
        --servers[HttpEndpoint::originOf(x->current)].inFlight;
        onWireList.remove(x);
    }
    x->done = true;
    deliverSoon();
}

void HttpEngine::resume(HttpExchange *x)
{
    if (!x->paused || !x->easy)
        return;
    x->paused = false;
    // Outside libcurl's callbacks only; from inside one the next round does it.
    if (d->inCurl) {
        deliverSoon();
        return;
    }
    d->inCurl = true;
    curl_easy_pause(x->easy->handle, CURLPAUSE_CONT);
    d->inCurl = false;
    deliverSoon();
}

void HttpEngine::processDone()
{
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(d->multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        HttpExchange *x = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char **>(&x));
        if (x)
            settle(x, int(message->data.result));
    }
}

void HttpEngine::settle(HttpExchange *x, int result)
{
    curl_multi_remove_handle(d->multi, x->easy->handle);
    --wire;
    Server &server = servers[HttpEndpoint::originOf(x->current)];
    --server.inFlight;
    onWireList.remove(x);
    const QUrl next = x->easy->redirectTo;
    if (!next.isEmpty() && result == CURLE_OK) {
        // Asked again at the new address, first in the queue; the owner sees one answer.
        x->easy.reset();
        x->current = next;
        --x->redirectsLeft;
        x->queued = true;
        queue.prepend(x);
        deliverSoon();
        return;
    }
    x->easy->conclude(CURLcode(result));
    x->easy.reset();
    x->done = true;
    x->owesFinished = true;
    owing.append(x);
}

void HttpEngine::deliverSoon()
{
    if (!kick->isActive())
        kick->start();
}

void HttpEngine::deliver()
{
    if (delivering || d->inCurl)
        return;
    delivering = true;
    for (int round = 0; round < 1000; ++round) {
        // Paused answers whose reader caught up go on; what they hand over is owed next.
        for (HttpExchange *x : qAsConst(onWireList)) {
            if (x->paused && x->buffer.size() < HttpExchange::ReadBufferBytes)
                resume(x);
        }
        processDone();
        schedule();
        d->runIfDue();
        processDone();
        if (owing.isEmpty())
            break;
        const QList<QPointer<HttpExchange>> now = owing;
        owing.clear();
        for (const QPointer<HttpExchange> &x : now) {
            if (x && x->owesStarted) {
                x->owesStarted = false;
                emit x->started();
            }
            if (x && x->owesHead) {
                x->owesHead = false;
                Server &server = servers[HttpEndpoint::originOf(x->current)];
                server.http2 = x->http2;
                emit x->headArrived();
            }
            if (x && x->owesRead) {
                x->owesRead = false;
                if (!x->buffer.isEmpty())
                    emit x->readyRead();
            }
            if (x && x->owesFinished && !x->owesHead && !x->owesRead) {
                x->owesFinished = false;
                emit x->finished();
            }
        }
    }
    delivering = false;
    if (!owing.isEmpty())
        deliverSoon();
}

HttpExchange::HttpExchange(HttpEngine *engine, const Request &request, QObject *parent)
    : QObject(parent)
    , engine(engine)
    , asked(request)
    , current(request.url)
    , redirectsLeft(request.sameOriginRedirects)
{
}

HttpExchange::~HttpExchange()
{
    if (engine)
        engine->remove(this);
}

void HttpExchange::abort()
{
    if (engine)
        engine->remove(this);
    done = true;
    owesFinished = false;
}

QByteArray HttpExchange::header(const QByteArray &name) const
{
    QByteArray value;
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            value = h.second;
    }
    return value;
}

qint64 HttpExchange::contentLength() const
{
    bool ok = false;
    const qint64 length = header("Content-Length").toLongLong(&ok);
    return ok && length >= 0 ? length : -1;
}

QByteArray HttpExchange::readAll()
{
    QByteArray taken;
    taken.swap(buffer);
    if (paused && engine)
        engine->resume(this);
    return taken;
}

QByteArray HttpExchange::read(qint64 most)
{
    if (most >= buffer.size())
        return readAll();
    QByteArray taken = buffer.left(int(most));
    buffer.remove(0, int(most));
    return taken;
}
