#pragma once

#include "support/gamefolder.h"
#include "support/httptestserver.h"
#include "support/publishedfolder.h"

#include <QByteArray>

#include <memory>

// What the update tests set up for each test function: a fresh game folder as the working
// folder, and a loopback update server that publishes `published`, which the test fills in.
// A test class derives from it after QObject, calls setUpPublished() from init() and
// tearDownPublished() from cleanup().
class PublishedServerFixture
{
protected:
    // False when the folder or the server could not be had.
    bool setUpPublished();
    void tearDownPublished();
    // Requests the server has had so far for path, as sent on the wire.
    int requestsFor(const QByteArray &path) const;

    std::unique_ptr<GameFolder> game;
    PublishedFolder published;
    std::unique_ptr<HttpTestServer> server;
};
