/*
 * Sets and reads Qt's HTTP/2 attributes, and turns each answer's protocol into the in-flight
 * limit.
 */
#include "core/net/connectionuse.h"

#include <QNetworkReply>
#include <QNetworkRequest>

void ConnectionUse::offerHttp2(QNetworkRequest &request, bool encrypted)
{
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, encrypted);
}

bool ConnectionUse::usedHttp2(const QNetworkReply *reply)
{
    return reply && reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
}

bool InFlightLimit::answeredOver(bool http2)
{
    const int before = limit;
    if (http2)
        http2Offered = true;
    limit = http2 ? ConnectionUse::Http2InFlight : ConnectionUse::Http1InFlight;
    // Going from 6 to 100 gives true; staying at 100 or falling to 6 gives false.
    return limit > before;
}
