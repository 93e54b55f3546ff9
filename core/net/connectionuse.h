#pragma once

// How much the update server is asked at once. Over HTTP/1.1 every request in flight takes a
// connection of its own and six are opened to a server; an HTTP/2 connection carries many
// requests side by side, and with small files and a long round trip the time goes into
// waiting for answers, not into bytes, so many requests in flight are what makes it fast.
namespace ConnectionUse {

constexpr int Http1InFlight = 6;
// The streams HTTP/2 servers allow at once by default and the least the protocol asks them to
// allow (nginx allows 128, most others 100). Past a server's limit requests would wait in
// the engine's queue; below it, the requests set the pace of small files over
// a long round trip (at 64 and 50 ms, 1280 files a second at most).
constexpr int Http2InFlight = 100;

}

// The number of requests the transfers may have in flight, learned from the answers: HTTP/1.1's
// until an answer came over HTTP/2, and back to it when an answer comes over HTTP/1.1 again (the
// server, or a proxy in front of it, stopped offering HTTP/2). Also whether new requests offer
// HTTP/2: not after a request stalled until an answer over HTTP/2 shows the connection still
// carries answers. All requests over HTTP/2 share one connection, and one that went silent
// (a dropped route, a middlebox that forgot it) would otherwise swallow every new request.
class InFlightLimit
{
public:
    int current() const { return limit; }
    bool offersHttp2() const { return http2Offered; }
    // Returns true when the limit rose.
    bool answeredOver(bool http2);
    void stalled() { http2Offered = false; }

private:
    int limit = ConnectionUse::Http1InFlight;
    bool http2Offered = true;
};
