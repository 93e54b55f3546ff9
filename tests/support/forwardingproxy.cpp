/*
 * Accepts connections on the loopback address, reads one request head from each and then either
 * relays the request to its target or joins both sockets into a tunnel. An entry in heads means
 * that a client's head is still incomplete; onClientData fills it, removes it once the blank line
 * has come, checks the credentials and opens the upstream socket. From there pipe or answerOnce
 * moves the bytes. All of it is driven by socket signals.
 */
#include "support/forwardingproxy.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

ForwardingProxy::ForwardingProxy(QObject *parent)
    : QObject(parent)
    , server(new QTcpServer(this))
{
    // Port 0 lets the system choose a free port, which port() reads back.
    server->listen(QHostAddress::LocalHost, 0);
    connect(server, &QTcpServer::newConnection, this, &ForwardingProxy::onNewConnection);
}

ForwardingProxy::~ForwardingProxy() = default;

quint16 ForwardingProxy::port() const
{
    return server->serverPort();
}

QByteArray ForwardingProxy::address(const QByteArray &user, const QByteArray &password) const
{
    // The parts are joined without percent-encoding, so neither may contain characters with a
    // meaning in a URL, such as '@' or '/'.
    const QByteArray credentials = user.isEmpty() ? QByteArray() : user + ':' + password + '@';
    return "http://" + credentials + "127.0.0.1:" + QByteArray::number(port());
}

void ForwardingProxy::requireCredentials(const QByteArray &user, const QByteArray &password)
{
    // Stored in the form of the header's value, so that onClientData can compare the bytes
    // directly.
    wantedAuthorization = "Basic " + QByteArray(user + ':' + password).toBase64();
}

void ForwardingProxy::onNewConnection()
{
    while (QTcpSocket *client = server->nextPendingConnection()) {
        client->setParent(this);
        heads.insert(client, QByteArray());
        connect(client, &QTcpSocket::readyRead, this, [this, client] { onClientData(client); });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        // Covers a client that leaves before its head is complete; its pointer must not stay
        // behind as a key.
        connect(client, &QObject::destroyed, this, [this, client] { heads.remove(client); });
    }
}

void ForwardingProxy::onClientData(QTcpSocket *client)
{
    if (!heads.contains(client))
        return; // its bytes are piped now
    QByteArray &head = heads[client];
    head += client->readAll();
    const int end = head.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    // rest and lines are copies, taken before heads.remove destroys the buffer that head refers
    // to. rest is whatever came after the blank line.
    const QByteArray rest = head.mid(end + 4);
    QList<QByteArray> lines = head.left(end).split('\n');
    heads.remove(client);
    for (QByteArray &line : lines)
        line = line.trimmed();
    const QByteArray requestLine = lines.takeFirst();
    log << requestLine;
    const QList<QByteArray> words = requestLine.split(' ');

    QByteArray authorization;
    QList<QByteArray> kept;
    // Proxy credentials and connection headers concern this hop only, so they are not passed on to
    // the server.
    for (const QByteArray &line : lines) {
        const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
        if (name == "proxy-authorization")
            authorization = line.mid(line.indexOf(':') + 1).trimmed();
        else if (name != "proxy-connection" && name != "connection" && name != "keep-alive")
            kept << line;
    }
    if (!wantedAuthorization.isEmpty() && authorization != wantedAuthorization) {
        // A refused request is in the log too, since its line was stored before this check.
        ++refusals;
        client->write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                      "Proxy-Authenticate: Basic realm=\"test proxy\"\r\n"
                      "Content-Length: 0\r\nConnection: close\r\n\r\n");
        client->disconnectFromHost();
        return;
    }

    const bool tunnel = words.value(0) == "CONNECT";
    // The leading "//" makes QUrl read the CONNECT target as host and port: "example:8443" gives
    // host "example" and port 8443, where the bare text could be taken for a scheme.
    QUrl target;
    if (tunnel)
        target = QUrl(QStringLiteral("//") + QString::fromLatin1(words.value(1)));
    else
        target = QUrl(QString::fromLatin1(words.value(1)));
    auto *upstream = new QTcpSocket(client); // goes with its client
    // Captures by value, because this runs after onClientData has returned.
    connect(upstream, &QTcpSocket::connected, this, [=] {
        if (tunnel) {
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        } else {
            // One request per connection, so that every request comes through here and is logged.
            QByteArray forwarded = words.value(0) + ' ' + target.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority)
                + ' ' + words.value(2) + "\r\n";
            for (const QByteArray &line : kept)
                forwarded += line + "\r\n";
            forwarded += "Connection: close\r\n\r\n";
            upstream->write(forwarded);
        }
        // Comes after the rewritten head, or first in a tunnel, so the server gets the bytes in
        // the order the client sent them.
        upstream->write(rest);
        if (tunnel) {
            pipe(client, upstream);
            pipe(upstream, client);
        } else {
            answerOnce(upstream, client);
        }
    });
    // Closed by the server or never reached: the client's connection ends with it.
    connect(upstream, &QAbstractSocket::stateChanged, client, [client](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState)
            client->disconnectFromHost();
    });
    connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->abort(); });
    // A target that names no port gets 443 for a tunnel and 80 for a plain request.
    upstream->connectToHost(target.host(), quint16(target.port(tunnel ? 443 : 80)));
}

// Passes the answer on with "Connection: close": the client's next request must come on a
// connection of its own, or it would go to this server unseen.
void ForwardingProxy::answerOnce(QTcpSocket *upstream, QTcpSocket *client)
{
    // Shared between the calls of the lambda below, because the answer's head may arrive in
    // several pieces and this function has returned by then.
    auto head = std::make_shared<QByteArray>();
    auto headDone = std::make_shared<bool>(false);
    connect(upstream, &QTcpSocket::readyRead, client, [=] {
        if (*headDone) {
            client->write(upstream->readAll());
            return;
        }
        *head += upstream->readAll();
        const int end = head->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        *headDone = true;
        QList<QByteArray> lines = head->left(end).split('\n');
        QByteArray out;
        for (const QByteArray &line : lines) {
            if (!line.trimmed().toLower().startsWith("connection:"))
                out += line.trimmed() + "\r\n";
        }
        // The bytes behind the blank line already belong to the body and leave together with the
        // head.
        out += "Connection: close\r\n\r\n" + head->mid(end + 4);
        client->write(out);
    });
}

void ForwardingProxy::pipe(QTcpSocket *from, QTcpSocket *to)
{
    connect(from, &QTcpSocket::readyRead, to, [from, to] { to->write(from->readAll()); });
    // Data that arrived before the connect above has already raised its readyRead, so it is passed
    // on now instead of waiting for more to come.
    if (from->bytesAvailable() > 0)
        to->write(from->readAll());
}
