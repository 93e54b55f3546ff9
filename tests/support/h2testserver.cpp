/*
 * Runs a Python script as a child process and learns its state from the lines it prints. start()
 * issues a certificate, passes the options as arguments and waits for the port line. Later lines
 * are parsed only when a query calls read(), which adds them to the log and updates the highest
 * stream count.
 */
#include "support/h2testserver.h"

#include <QDeadlineTimer>
#include <QFile>

namespace {

const char Python[] = "/usr/bin/python3";

}

H2TestServer::H2TestServer(const Options &options)
    : options(options)
{
}

H2TestServer::~H2TestServer()
{
    // Waiting lets the child end before the folder holding its certificate and key is removed.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool H2TestServer::available()
{
    // A missing interpreter gives a negative result and a missing module a non-zero exit code, so
    // both count as unavailable.
    return QProcess::execute(QString::fromLatin1(Python), {QStringLiteral("-c"), QStringLiteral("import h2")}) == 0;
}

bool H2TestServer::start(QString *error)
{
    ca = TestCa::makeCa(dir.path(), QStringLiteral("h2ca"));
    const TestCa::Issued server = TestCa::issueServer(ca, dir.path(), QStringLiteral("h2server"));
    if (!server.isValid()) {
        *error = QStringLiteral("no certificate");
        return false;
    }
    QStringList arguments{QStringLiteral(PELLWICK_H2_SERVER), QStringLiteral("--root"), options.root,
                          QStringLiteral("--cert"), server.certificate, QStringLiteral("--key"), server.key};
    if (options.goAwayAfter > 0)
        arguments << QStringLiteral("--goaway-after") << QString::number(options.goAwayAfter);
    if (options.gather > 0)
        arguments << QStringLiteral("--gather") << QString::number(options.gather);
    if (options.silenceAfter > 0)
        arguments << QStringLiteral("--silence-after") << QString::number(options.silenceAfter);
    if (!options.reset.isEmpty())
        arguments << QStringLiteral("--reset") << options.reset;
    if (!options.bomb.isEmpty())
        arguments << QStringLiteral("--bomb") << options.bomb;
    if (!options.informational.isEmpty())
        arguments << QStringLiteral("--informational") << options.informational;
    if (!options.stall.isEmpty())
        arguments << QStringLiteral("--stall") << options.stall;
    // Error output goes straight to the test's own, which keeps standard output for the lines
    // read() parses.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QString::fromLatin1(Python), arguments);
    QDeadlineTimer deadline(10000);
    // A script that exits early ends the wait at once instead of using up the 10 s.
    while (listening == 0 && !deadline.hasExpired() && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(100);
        read();
    }
    if (listening == 0)
        *error = QStringLiteral("the HTTP/2 test server did not start");
    return listening != 0;
}

QByteArray H2TestServer::caPem() const
{
    QFile file(ca.certificate);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void H2TestServer::read()
{
    // A chunk may stop inside a line, so the tail stays in pending: "port 80" followed by "81" and
    // a newline gives port 8081.
    pending += process.readAllStandardOutput();
    int end;
    while ((end = pending.indexOf('\n')) >= 0) {
        const QList<QByteArray> words = pending.left(end).split(' ');
        pending.remove(0, end + 1);
        if (words.value(0) == "port") {
            listening = quint16(words.value(1).toUInt());
        } else if (words.value(0) == "open") {
            // Taken as it stands, without comparing it to the value before, so the script must
            // report a running maximum.
            highest = words.value(1).toInt();
        } else if (words.value(0) == "request" && words.size() == 5) {
            // "request 1 3 a -" is connection 1, stream 3, path "a" and no range; a line without
            // exactly five words is skipped.
            log << Request{words[1].toInt(), words[2].toInt(), QString::fromLatin1(words[3]),
                           QString::fromLatin1(words[4])};
        }
    }
}

QList<H2TestServer::Request> H2TestServer::requests()
{
    read();
    return log;
}

int H2TestServer::requestsFor(const QString &path)
{
    int count = 0;
    for (const Request &request : requests())
        count += request.path == path ? 1 : 0;
    return count;
}

int H2TestServer::mostOpen()
{
    read();
    return highest;
}
