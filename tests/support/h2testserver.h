#pragma once

#include "support/testca.h"

#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// An HTTP/2 server over TLS on 127.0.0.1 (h2testserver.py on Debian's python3-h2: Qt 5 has no
// HTTP/2 server), serving "/zeph2/<path>" from a folder with a certificate of a CA of its own.
// It can send GOAWAY in the middle of a run, reset one stream after half its body, or stop one
// stream after half its body while the others go on, or let the whole connection go silent.
// A client that does not take h2 is answered over HTTP/1.1 (its requests have stream 0). Answers while the test runs an event loop.
class H2TestServer
{
public:
    struct Options
    {
        QString root;
        int goAwayAfter = 0; // GOAWAY on the first connection after this many answers; 0 never
        QString reset;       // path (under "/zeph2/") whose first answer is reset
        QString stall;       // path whose first answer stops after half its body
        int silenceAfter = 0; // the first connection sends nothing more after this many answers
        // After a connection's first answer nothing more is answered until this many requests
        // are open on it (or 10 s passed), so that mostOpen() shows what the client keeps in flight.
        int gather = 0;
        QString bomb;          // path answered with an HPACK bomb (about 200 MB of headers decoded)
        QString informational; // path answered with 103 header blocks for ever
    };

    struct Request
    {
        int connection = 0;
        int stream = 0;
        QString path;
        QString range; // "-" for none
    };

    explicit H2TestServer(const Options &options);
    ~H2TestServer();

    // Whether python3 with the h2 module is installed.
    static bool available();
    bool start(QString *error);
    quint16 port() const { return listening; }
    // The CA the server's certificate comes from, as PEM.
    QByteArray caPem() const;

    QList<Request> requests();
    int requestsFor(const QString &path);
    // The most streams the server had open at once.
    int mostOpen();

private:
    void read();

    Options options;
    QTemporaryDir dir;
    TestCa::Issued ca;
    QProcess process;
    QByteArray pending;
    QList<Request> log;
    quint16 listening = 0;
    int highest = 0;
};
