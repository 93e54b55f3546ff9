#pragma once

#include "core/net/httpexchange.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>

class QTimer;
struct HttpEnginePrivate;

// Every HTTP request of its thread, run side by side on libcurl's multi interface, driven by
// this thread's event loop (a socket notifier per connection and one timer). Requests wait in
// this object's own queue until their server has room: over HTTP/1.1 one connection per
// request and PerServerHttp1 of them, over HTTP/2 the streams one connection carries,
// PerServerHttp2 at most; and TotalInFlight for all servers together. What a server speaks is
// learned from its answers. Connections are kept and reused between requests; ending one
// request (an abort, a stall) never ends a connection other requests share.
class HttpEngine : public QObject
{
    Q_OBJECT

public:
    static constexpr int PerServerHttp1 = 6;
    static constexpr int PerServerHttp2 = 100;
    static constexpr int TotalInFlight = 256;

    explicit HttpEngine(QObject *parent = nullptr);
    ~HttpEngine() override;

    // A request waiting for its turn; parent owns it (as does the caller without one).
    HttpExchange *get(const HttpExchange::Request &request, QObject *parent = nullptr);

    // Requests on the wire and waiting; tests and benchmarks read them.
    int onWire() const { return wire; }
    int waiting() const { return int(queue.size()); }
    // Of a server's origin (HttpEndpoint::origin): the most requests it is given at once now.
    int limitFor(const QString &origin) const;

private:
    friend class HttpExchange;
    friend struct HttpEnginePrivate;
    friend struct HttpEasy;
    struct Server
    {
        int inFlight = 0;
        bool http2 = false; // its last answer came over HTTP/2
    };

    void remove(HttpExchange *exchange);
    void resume(HttpExchange *exchange);
    void schedule();
    void launch(HttpExchange *exchange);
    void settle(HttpExchange *exchange, int result);
    void deliverSoon();
    void deliver();
    void processDone();

    std::unique_ptr<HttpEnginePrivate> d;
    QList<QPointer<HttpExchange>> queue;
    QList<QPointer<HttpExchange>> owing;
    QSet<HttpExchange *> onWireList;
    QHash<QString, Server> servers;
    QTimer *kick;
    int wire = 0;
    bool delivering = false;
};
