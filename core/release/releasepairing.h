#pragma once

#include "core/release/releaseacceptance.h"

// The manifest and its signature, asked for side by side of one server after another: pairs
// the ends of the two transfers and decides whether the release is asked of the next server or
// has arrived as it is. A signature vouches for the manifest wherever it came from, so a release
// the main server could not give is asked of the next server, in order; the servers that could
// not be reached say nothing against one that answered it has no signature.
class ReleasePairing
{
public:
    enum class Step {
        Waiting,  // the other part is still on its way
        AskNext,  // ask both parts again, of server()
        Arrived,  // the release is arrived() and asked no further
    };

    // A new release, asked of the first server (index 0).
    void start();
    // Both parts are being asked of server().
    void asked()
    {
        pending = 2;
        parts = ReleaseParts();
    }
    int server() const { return current; }

    // One part of server() ended: the manifest's or the signature's; whole when it arrived
    // complete, answered when the server answered for it. servers: how many there are.
    Step ended(bool manifest, bool whole, bool answered, int servers);
    // What arrived, once ended() said so.
    ReleaseParts arrived() const { return parts; }

private:
    ReleaseParts parts;
    int pending = 0;
    int current = 0;
    // A server's answer that it has the manifest and no signature, kept while the release is
    // asked of the next servers: if none of them answers, the release is the refused one.
    bool unsignedAnswer = false;
};
