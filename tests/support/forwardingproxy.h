#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>

class QTcpServer;
class QTcpSocket;

// A small HTTP proxy on 127.0.0.1 (a free port), the kind players sit behind: forwards
// requests in absolute form ("GET http://host:port/path") and tunnels CONNECT, one request per
// connection, and logs every request line. With credentials set it answers 407 to a request
// without the matching Proxy-Authorization. Lives on the thread that creates it and works while
// that thread runs an event loop.
class ForwardingProxy : public QObject
{
    Q_OBJECT

public:
    explicit ForwardingProxy(QObject *parent = nullptr);
    ~ForwardingProxy() override;

    quint16 port() const;
    // "http://[user:password@]127.0.0.1:<port>", as http_proxy takes it.
    QByteArray address(const QByteArray &user = {}, const QByteArray &password = {}) const;
    // From now on a request must carry these credentials (Basic).
    void requireCredentials(const QByteArray &user, const QByteArray &password);

    // Request lines in arrival order ("GET http://127.0.0.1:1234/zeph2/a", "CONNECT 127.0.0.1:1234").
    QList<QByteArray> requests() const { return log; }
    // How many were refused with 407.
    int refused() const { return refusals; }

private:
    void onNewConnection();
    void onClientData(QTcpSocket *client);
    void pipe(QTcpSocket *from, QTcpSocket *to);
    void answerOnce(QTcpSocket *upstream, QTcpSocket *client);

    QTcpServer *server;
    QHash<QTcpSocket *, QByteArray> heads; // clients whose request head is still arriving
    QByteArray wantedAuthorization;
    QList<QByteArray> log;
    int refusals = 0;
};
