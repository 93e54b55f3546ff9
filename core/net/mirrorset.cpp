#include "core/net/mirrorset.h"

namespace {

QUrl comparable(const QUrl &url)
{
    QUrl key = url.adjusted(QUrl::RemoveUserInfo | QUrl::StripTrailingSlash | QUrl::NormalizePathSegments);
    if (key.port() < 0)
        key.setPort(key.scheme() == QLatin1String("https") ? 443 : 80);
    return key;
}

}

MirrorSet::MirrorSet(const QUrl &mainServer, const QList<QUrl> &mirrors)
{
    Server main;
    main.base = mainServer;
    servers.append(main);
    add(mirrors);
}

int MirrorSet::indexOf(const QUrl &address) const
{
    const QUrl key = comparable(address);
    for (int i = 0; i < servers.size(); ++i) {
        if (comparable(servers[i].base) == key)
            return i;
    }
    return -1;
}

void MirrorSet::add(const QList<QUrl> &mirrors)
{
    for (const QUrl &mirror : mirrors) {
        if (indexOf(mirror) >= 0)
            continue;
        Server server;
        server.base = mirror;
        servers.append(server);
    }
}

// The time the server's requests in flight would take, one more included, at its speed. A
// server not measured yet is taken to be as fast as the fastest measured one, so that each is
// tried and measured early instead of all going to the first that delivered.
double MirrorSet::cost(const Server &server) const
{
    double fastest = 0;
    for (const Server &s : servers)
        fastest = qMax(fastest, s.bytesPerMs);
    const double speed = server.bytesPerMs > 0 ? server.bytesPerMs : (fastest > 0 ? fastest : 1.0);
    return (server.inFlight + 1) / speed;
}

int MirrorSet::pick(const QSet<int> &avoid) const
{
    int best = -1;
    bool bestHealthy = false;
    for (int i = 0; i < servers.size(); ++i) {
        const Server &s = servers[i];
        if (s.dropped || avoid.contains(i))
            continue;
        const bool healthy = s.faults < FaultsToRest;
        if (best < 0 || (healthy && !bestHealthy)) {
            best = i;
            bestHealthy = healthy;
            continue;
        }
        if (healthy != bestHealthy)
            continue;
        const Server &b = servers[best];
        // Ties go to the earlier server: the main one first, then the mirrors in the order given.
        if (healthy ? cost(s) < cost(b) : s.faults < b.faults)
            best = i;
    }
    return best;
}

void MirrorSet::started(int index)
{
    if (index >= 0 && index < servers.size())
        ++servers[index].inFlight;
}

void MirrorSet::ended(int index)
{
    if (index >= 0 && index < servers.size() && servers[index].inFlight > 0)
        --servers[index].inFlight;
}

bool MirrorSet::fault(int index)
{
    if (index < 0 || index >= servers.size())
        return false;
    return ++servers[index].faults == FaultsToRest;
}

void MirrorSet::delivered(int index, qint64 bytes, qint64 ms)
{
    if (index < 0 || index >= servers.size())
        return;
    Server &s = servers[index];
    s.faults = 0;
    // Small files say more about the round trip than the speed; they still count, a little.
    const double sample = double(qMax<qint64>(bytes, 1)) / double(qMax<qint64>(ms, 1));
    s.bytesPerMs = s.bytesPerMs > 0 ? 0.7 * s.bytesPerMs + 0.3 * sample : sample;
}

bool MirrorSet::servedWrongCopy(int index)
{
    if (index <= 0 || index >= servers.size() || servers[index].dropped)
        return false;
    servers[index].dropped = true;
    return true;
}

bool MirrorSet::markStale(int index)
{
    return servedWrongCopy(index);
}
