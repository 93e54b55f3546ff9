/*
 * Builds the game folder and a server whose handler reads the published member at each request, so
 * a test may fill it in after setup.
 */
#include "support/publishedserver.h"

bool PublishedServerFixture::setUpPublished()
{
    game = std::make_unique<GameFolder>();
    published = PublishedFolder();
    server = std::make_unique<HttpTestServer>([this](const HttpTestServer::Request &r) { return published.serve(r); });
    return game->isValid() && server->isListening();
}

void PublishedServerFixture::tearDownPublished()
{
    server.reset();
    game.reset();
}

int PublishedServerFixture::requestsFor(const QByteArray &path) const
{
    return int(server->requestedPaths().count(path));
}
