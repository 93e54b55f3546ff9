#pragma once

#include <QByteArray>

#include <functional>

struct z_stream_s;

// Undoes the Content-Encoding of an answer piece by piece, handing on at most PieceBytes at a
// time, so that a small compressed answer can never unfold in memory before the transfer's
// bound has looked at it.
class ContentDecoder
{
public:
    static constexpr int PieceBytes = 65536;
    using Sink = std::function<bool(const QByteArray &piece)>;

    // encoding as the Content-Encoding header gives it: empty or "identity" passes bytes on
    // unchanged; "gzip", "x-gzip" and "deflate" are inflated.
    explicit ContentDecoder(const QByteArray &encoding);
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder &) = delete;
    ContentDecoder &operator=(const ContentDecoder &) = delete;

    bool supported() const { return known; }
    bool encoded() const { return stream != nullptr; }
    // Hands the decoded form of bytes to sink. False on a damaged stream, on bytes after its
    // end, or when sink refuses a piece.
    bool feed(const QByteArray &bytes, const Sink &sink);
    // The whole compressed stream has been seen (always true for unencoded answers).
    bool complete() const { return !stream || ended; }

private:
    z_stream_s *stream = nullptr;
    bool known = true;
    bool ended = false;
};
