#pragma once

#include "core/net/byterange.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

// Reads the answer to a request for several byte ranges of one file, as it arrives: a
// multipart/byteranges body, or the single part of a 206 that carries one Content-Range.
// The answer is outside input: each part head is bounded (MaxPartHead), each part's
// Content-Range must state the file's length, lie inside what was asked, touch an asked range
// and start after the part before it (parts in order, never overlapping), and the bytes
// between parts must be the boundary. Only bytes that were asked for are handed on, each at
// its place in the file; bytes of a part in the gap between two asked ranges (a server that
// merged them) are dropped. Whether the bytes are the right ones is the caller's business
// (its block hashes). Whether every asked byte arrived is complete(); a server may answer
// fewer ranges than asked (one 206 of the first), which the caller asks again another way.
class MultipartRanges
{
public:
    // A part's head (its delimiter line, its header lines), or the text before the first part.
    static constexpr int MaxPartHead = 2048;
    // RFC 2046's limit on a boundary's length.
    static constexpr int MaxBoundary = 70;

    enum class State {
        More,    // reading; more is expected
        Closed,  // the closing boundary (or the single part's last byte) arrived
        Refused, // not an answer to what was asked
    };
    // offset in the file, and the bytes there.
    using Sink = std::function<void(qint64 offset, const char *data, qint64 length)>;

    // The boundary of a "multipart/byteranges; boundary=..." Content-Type value (quoted or
    // not); empty when the value is another type or its boundary is missing or unusable.
    static QByteArray boundaryOf(const QByteArray &contentType);

    // asked: the ranges of the request, in file order, not touching; fileLength: the length
    // every Content-Range must state.
    MultipartRanges(std::vector<ByteRange> asked, qint64 fileLength);

    // A multipart/byteranges body with this boundary follows.
    void expectMultipart(const QByteArray &boundary);
    // A single 206 with this Content-Range: its body is one part.
    void expectSinglePart(const QByteArray &contentRange);

    State feed(const char *data, qint64 size, const Sink &sink);
    State state() const { return current; }
    // Every asked byte was handed on.
    bool complete() const { return delivered == askedBytes; }
    qint64 deliveredBytes() const { return delivered; }
    // The asked bytes at most this answer can carry, part heads included: a bound for the body.
    qint64 bodyBound() const;
    QString error() const { return why; }

private:
    enum class Step { Preamble, DelimiterTail, Head, Data, AfterData, Epilogue };

    State refuse(const QString &reason);
    bool beginPart(const QByteArray &contentRange);
    void deliver(const char *data, qint64 n, const Sink &sink);
    bool askedValid() const;

    const std::vector<ByteRange> asked;
    const qint64 fileLength;
    qint64 askedBytes = 0;
    QByteArray delimiter; // "--" boundary
    State current = State::More;
    Step step = Step::Preamble;
    bool single = false;
    QByteArray held;       // a head (or a delimiter) not yet whole
    qint64 cursor = 0;     // the end of the last part: the next starts at or after it
    qint64 at = 0;         // the file offset of the next data byte of the current part
    qint64 partEnd = 0;    // one past the current part's last byte
    size_t askedAt = 0;    // the first asked range that ends after at
    qint64 delivered = 0;
    QString why;
};
