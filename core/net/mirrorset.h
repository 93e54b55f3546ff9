#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

// The servers one update run fetches game files from and what the run has seen of each. Index
// 0 is the main update server; the others are mirrors, untrusted caches whose bytes count only
// when the manifest's digests say they are right. With the main server alone every choice is
// index 0, so a launcher built without mirrors asks exactly as one that knows nothing of them.
class MirrorSet
{
public:
    explicit MirrorSet(const QUrl &mainServer = QUrl(), const QList<QUrl> &mirrors = {});

    int size() const { return int(servers.size()); }
    QUrl base(int index) const { return servers.value(index).base; }
    // The server at address, or -1; addresses compare by scheme, host, port and path.
    int indexOf(const QUrl &address) const;
    // Adds the addresses not yet known (a published list after the built-in one).
    void add(const QList<QUrl> &mirrors);

    // The server for the next request of a file, never one in avoid nor one dropped for a
    // wrong copy: among the healthy ones (fewer than FaultsToRest faults in a row) the one
    // whose requests in flight weigh least for its speed, else the one with the fewest faults.
    // -1 when every server is avoided or dropped.
    int pick(const QSet<int> &avoid = {}) const;

    void started(int index);
    void ended(int index);
    // A refused or broken connection, a stall, an error status, an answer too slow to keep.
    // Returns true when this fault puts the server to rest: from now on it is picked only
    // when no healthy server is left for a file.
    bool fault(int index);
    // A file arrived whole and right: bytes in ms.
    void delivered(int index, qint64 bytes, qint64 ms);
    // The server answered a file with bytes other than the listed ones. A mirror is then not
    // used again in this run; returns true the first time, so the trace says it once. The main
    // server is never dropped: its files and its manifest are the release, and a wrong digest
    // there is the operator's to fix (the file is reported as it always was).
    bool servedWrongCopy(int index);
    bool dropped(int index) const { return servers.value(index).dropped; }
    // The mirror holds another release than the manifest's (a block map that is not the one
    // the manifest names): like a dropped one, it is not used again in this run. Returns true
    // the first time; the main server is never stale, its manifest is the release.
    bool markStale(int index);

    static constexpr int FaultsToRest = 2;

private:
    struct Server
    {
        QUrl base;
        int inFlight = 0;
        int faults = 0;          // in a row; a delivered file clears them
        double bytesPerMs = 0;   // moving average of delivered files; 0 until one arrived
        bool dropped = false;
    };
    double cost(const Server &server) const;

    QList<Server> servers;
};
