/*
 * The latest answer's protocol sets the limit: 6 to 100 returns true.
 */
#include "core/net/connectionuse.h"


bool InFlightLimit::answeredOver(bool http2)
{
    const int before = limit;
    if (http2)
        http2Offered = true;
    limit = http2 ? ConnectionUse::Http2InFlight : ConnectionUse::Http1InFlight;
    return limit > before;
}
