#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>

class HttpEngine;
class HttpExchange;
class QTimer;

// One small document (a news page, one of its pictures) fetched into memory from an http or
// https address, for a panel that may show nothing but must never hang or swell: the answer is
// taken only when it is a whole 2xx answer of at most bound bytes that arrived within timeoutMs
// of going on the wire. Redirects are followed on the same scheme, host and port only; over
// https the server is held to caPem's CAs and their keys (see HttpEndpoint), or without it to
// the system's. Bodies are asked for uncompressed, so the bound is on what is kept. Reports
// exactly once; a fetch that is destroyed first reports nothing.
class BoundedFetch : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        qint64 bound = 1024 * 1024;
        int timeoutMs = 10000;
    };

    BoundedFetch(HttpEngine *engine, const QUrl &url, const Limits &limits, const QByteArray &caPem,
                 QObject *parent = nullptr);
    ~BoundedFetch() override;

    // The address the answer came from, after redirects.
    QUrl finalUrl() const { return answeredFrom; }

signals:
    // ok with the whole body, or not ok with nothing.
    void finished(bool ok, const QByteArray &body);

private:
    void onReadyRead();
    void onFinished();
    void fail();
    void report(bool ok);
    void release();

    QPointer<HttpExchange> reply;
    QTimer *deadline;
    Limits limits;
    QByteArray body;
    QUrl answeredFrom;
    bool reported = false;
};
