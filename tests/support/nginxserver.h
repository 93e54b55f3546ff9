#pragma once

#include "support/tiedprocess.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>

// A private nginx on 127.0.0.1 that serves a published folder the way an operator's update
// server does: "/zeph2/<path>" is "<root>/<path>", configured from the tree's one template,
// scripts/nginx.conf.in. Everything it writes (configuration, logs, pid file, temporary files)
// stays in a temporary prefix of its own, so it needs no system nginx, touches nothing under
// /var and may run as root. End-to-end tests run the launcher
// built for 127.0.0.1:18080 against it; hold a ctest resource lock on the port.
// It runs as one process (no master and workers): that process can be frozen for a stall,
// and dies with the test even while frozen, so a killed test never leaves the port taken.
class NginxServer
{
public:
    struct Options
    {
        QString root;         // the published folder served under "/zeph2/"
        quint16 port = 18080; // the port the test build of the launcher fetches from
        // HTTP basic authentication in front of "/zeph2/" when userName is not empty.
        QString userName;
        QString password;
        // Bytes per second for each response; 0 sends at full speed. Slow enough, a large
        // file is still in flight when the test interferes with the server.
        qint64 rateLimit = 0;
        // PEM files: when set, the server speaks TLS only, with this certificate.
        QString certificate;
        QString certificateKey;
        // With a certificate: HTTP/2 is offered beside HTTP/1.1 (ALPN).
        bool http2 = false;
        // "gzip on" for every type, as many operators set it: such answers carry no length.
        bool gzip = false;
    };

    // One line of the access log.
    struct Request
    {
        int status = 0;
        QString method;
        QString path;       // percent-decoded, without the query
        QString rawTarget;  // the request target as sent
        qint64 bodyBytes = 0; // body bytes actually sent, less than the file when cut short
        QString userName;   // the basic-authentication user offered, "" when none
        QString protocol;   // "HTTP/1.1", "HTTP/2.0"
        qint64 connection = 0; // nginx's serial number of the connection that carried it
    };

    explicit NginxServer(const Options &options);
    // Stops the server, also a paused one.
    ~NginxServer();
    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    // Starts nginx and returns once the port accepts connections. On failure returns false
    // with the reason (nginx's own error log included) in *error.
    bool start(QString *error = nullptr);
    // Fast shutdown: open connections are cut. Safe to call more than once.
    void stop();
    bool isRunning() const;

    quint16 port() const { return options.port; }
    // "http://127.0.0.1:<port>", or https with a certificate.
    QString baseUrl() const;
    // The folder that holds the configuration, logs and temporary files.
    QString prefix() const { return prefixDir.path(); }
    QString configuration() const;
    QString errorLog() const;

    // The access log so far, one entry per finished request (a request is logged when its
    // response ends, also when the client gave up on it).
    QList<Request> requests() const;
    // Requests with method GET for path ("/zeph2/Data/a.pak", decoded).
    int getCount(const QString &path) const;

    // Freezes nginx (SIGSTOP): connections stay open and new ones are accepted by the
    // kernel, but nothing is answered or sent until resume(). A real stall.
    bool pause();
    bool resume();
    bool isPaused() const { return paused; }
    // Pauses now and resumes after ms, from the calling thread's event loop.
    bool stallFor(int ms);

    qint64 processId() const { return server.processId(); }

private:
    QString path(const QString &name) const;
    bool writeConfiguration(QString *error);
    bool waitUntilServing(int timeoutMs, QString *error);

    Options options;
    QTemporaryDir prefixDir;
    TiedProcess server;
    bool paused = false;
};
