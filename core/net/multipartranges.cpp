/*
 * Reads the body of a byte-range answer as it arrives, in pieces cut anywhere, and passes on only
 * the bytes that were asked for, each run with its offset in the file. The asked ranges are fixed
 * at construction; then expectMultipart or expectSinglePart sets the first step, and feed takes
 * the body. Each part's Content-Range goes through beginPart, and its data through deliver, which
 * both move askedAt forward along the asked ranges. A refusal is final: feed reads nothing after
 * it.
 */
#include "core/net/multipartranges.h"

#include "core/net/transferpolicy.h"

#include <QList>

namespace {

bool boundaryChar(char c)
{
    // RFC 2046's bchars.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
        || QByteArray("'()+_,-./:=? ").contains(c);
}

// The index just past the first empty line of head (a part's header lines end there), or -1.
int headEnd(const QByteArray &head)
{
    const int crlf = head.indexOf("\r\n\r\n");
    const int lf = head.indexOf("\n\n");
    // Line ends may be CRLF or bare LF, and the earlier empty line wins, since a later match can
    // lie in the part's data. With "A: 1\n\nxx\r\n\r\n" lf is 4 and crlf 8, so the head ends at 6.
    if (crlf >= 0 && (lf < 0 || crlf < lf))
        return crlf + 4;
    return lf >= 0 ? lf + 2 : -1;
}

}

QByteArray MultipartRanges::boundaryOf(const QByteArray &contentType)
{
    const QList<QByteArray> fields = contentType.split(';');
    if (fields.first().trimmed().toLower() != "multipart/byteranges")
        return QByteArray();
    QByteArray boundary;
    for (int i = 1; i < fields.size(); ++i) {
        const QByteArray field = fields.at(i).trimmed();
        const int eq = field.indexOf('=');
        if (eq < 0 || field.left(eq).trimmed().toLower() != "boundary")
            continue;
        if (!boundary.isEmpty())
            return QByteArray(); // two of them: which one the body uses is anyone's guess
        QByteArray value = field.mid(eq + 1).trimmed();
        // The size check keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        if (value.isEmpty() || value.size() > MaxBoundary || value.endsWith(' '))
            return QByteArray();
        // A quoted value that held a ';' was cut by the split above; its unmatched quote is no
        // boundary character, so it is refused here.
        for (const char c : value) {
            if (!boundaryChar(c))
                return QByteArray();
        }
        boundary = value;
    }
    return boundary;
}

MultipartRanges::MultipartRanges(std::vector<ByteRange> ranges, qint64 fileLength)
    : asked(std::move(ranges))
    , fileLength(fileLength)
{
    for (const ByteRange &r : asked)
        askedBytes += r.length;
    if (!askedValid())
        refuse(QStringLiteral("the ranges asked are not in file order"));
}

// Ranges must be ascending with at least one byte between them: after offset 0, length 10, the
// next may start at 11 but not at 10. The forward-only walk of askedAt relies on this order. A
// negative fileLength means the length is unknown, and the check against it is skipped.
bool MultipartRanges::askedValid() const
{
    if (asked.empty())
        return false;
    for (size_t i = 0; i < asked.size(); ++i) {
        if (asked[i].offset < 0 || asked[i].length <= 0 || (fileLength >= 0 && asked[i].end() > fileLength))
            return false;
        if (i > 0 && asked[i].offset <= asked[i - 1].end())
            return false;
    }
    return true;
}

// Call before the first feed. An empty boundary, which is how boundaryOf reports a header it
// cannot use, becomes a refusal here.
void MultipartRanges::expectMultipart(const QByteArray &boundary)
{
    if (current == State::Refused)
        return;
    if (boundary.isEmpty()) {
        refuse(QStringLiteral("a multipart answer without its boundary"));
        return;
    }
    single = false;
    delimiter = "--" + boundary;
    step = Step::Preamble;
}

// The answer's own Content-Range stands in for a part head, so reading starts directly at the
// data. When beginPart fails it has already set the refusal.
void MultipartRanges::expectSinglePart(const QByteArray &contentRange)
{
    if (current == State::Refused)
        return;
    single = true;
    if (beginPart(contentRange))
        step = Step::Data;
}

// The largest body worth reading. It counts the whole span, not askedBytes, because a server may
// join ranges and send the gaps too: offsets 0 and 300, each 100 long, give 400. The result
// depends on single and delimiter, so ask after one of the expect calls.
qint64 MultipartRanges::bodyBound() const
{
    if (asked.empty())
        return 0;
    const qint64 span = asked.back().end() - asked.front().offset;
    if (single)
        return span;
    // Every part's head and the text around them, each at most a head's bound.
    return span + qint64(asked.size() + 2) * (MaxPartHead + delimiter.size() + 4);
}

MultipartRanges::State MultipartRanges::refuse(const QString &reason)
{
    // The first reason is kept, as later ones would only follow from it.
    if (current != State::Refused)
        why = reason;
    current = State::Refused;
    return current;
}

bool MultipartRanges::beginPart(const QByteArray &contentRange)
{
    const TransferPolicy::ContentRange range = TransferPolicy::parseContentRange(contentRange);
    if (!range.valid) {
        refuse(QStringLiteral("a part without a readable Content-Range"));
        return false;
    }
    if (fileLength >= 0 && range.total != fileLength) {
        refuse(QStringLiteral("a part of a file of another length"));
        return false;
    }
    const qint64 first = range.first;
    // Content-Range names its last byte inclusively: 100-199 gives first 100 and end 200.
    const qint64 end = range.last + 1;
    if (first < cursor) {
        refuse(QStringLiteral("a part out of order or overlapping another"));
        return false;
    }
    if (first < asked.front().offset || end > asked.back().end()) {
        refuse(QStringLiteral("a part outside what was asked"));
        return false;
    }
    // Asked ranges that end before this part are passed over without a refusal, so a server may
    // leave some out; delivered counts only what really came.
    while (askedAt < asked.size() && asked[askedAt].end() <= first)
        ++askedAt;
    // A part lying wholly in a gap is refused. With 0-99 and 300-399 asked, a part 150-199 moves
    // askedAt to the second range, whose offset 300 is past the end 200.
    if (askedAt == asked.size() || asked[askedAt].offset >= end) {
        refuse(QStringLiteral("a part outside what was asked"));
        return false;
    }
    at = first;
    partEnd = end;
    cursor = end;
    return true;
}

// Splits part data at the borders of the asked ranges. With 0-99 and 300-399 asked and one part
// 0-399, the sink gets 100 bytes at 0, then 200 are dropped, then it gets 100 bytes at 300. The
// sink's pointer leads into the caller's buffer, so it must be used or copied during the call.
void MultipartRanges::deliver(const char *data, qint64 n, const Sink &sink)
{
    while (n > 0) {
        while (askedAt < asked.size() && asked[askedAt].end() <= at)
            ++askedAt;
        qint64 take = n;
        if (askedAt < asked.size() && asked[askedAt].offset <= at) {
            take = qMin(n, asked[askedAt].end() - at);
            delivered += take;
            if (sink)
                sink(at, data, take);
        } else if (askedAt < asked.size()) {
            take = qMin(n, asked[askedAt].offset - at); // a gap the server filled: dropped
        }
        at += take;
        data += take;
        n -= take;
    }
}

// Takes the next piece of the body and returns the state after it. A body that breaks off midway
// leaves More, not Refused, so the end of input has to be judged by the caller.
MultipartRanges::State MultipartRanges::feed(const char *data, qint64 size, const Sink &sink)
{
    // Catches surplus bytes that come in a later call; the check after the data step catches those
    // in the same piece. A multipart body may go on after its close, and that text is ignored.
    if (single && current == State::Closed && size > 0)
        return refuse(QStringLiteral("a part longer than its Content-Range"));
    while (size > 0 && current == State::More) {
        if (step == Step::Data) {
            const qint64 n = qMin(size, partEnd - at);
            deliver(data, n, sink);
            data += n;
            size -= n;
            if (at == partEnd) {
                if (!single) {
                    step = Step::AfterData;
                } else {
                    current = State::Closed;
                    if (size > 0)
                        return refuse(QStringLiteral("a part longer than its Content-Range"));
                }
            }
            continue;
        }
        if (step == Step::Epilogue)
            return current;
        // The steps that read a small text: it is gathered in held, never beyond the bound.
        const int before = held.size();
        const qint64 room = MaxPartHead + delimiter.size() + 4 - before;
        const qint64 k = qMin(size, qMax<qint64>(room, 0));
        if (k <= 0)
            return refuse(QStringLiteral("a part head over its bound"));
        held.append(data, int(k));
        int used = -1; // bytes of held this step takes, when it can decide
        switch (step) {
        // The search covers all of held, so a delimiter cut between two pieces is still found. One
        // in the middle of a line is preamble text.
        case Step::Preamble: {
            // The first delimiter starts the body or a line of its own.
            for (int from = 0; used < 0;) {
                const int i = held.indexOf(delimiter, from);
                if (i < 0)
                    break;
                if (i == 0 || held.at(i - 1) == '\n')
                    used = i + delimiter.size();
                from = i + 1;
            }
            if (used >= 0)
                step = Step::DelimiterTail;
            break;
        }
        case Step::AfterData: {
            const QByteArray expected = "\r\n" + delimiter;
            // Compares as much as has arrived: "\r\n-" waits for more, while a wrong byte is
            // refused at once.
            const int n = qMin(held.size(), expected.size());
            if (held.left(n) != expected.left(n))
                return refuse(QStringLiteral("a part longer than its Content-Range, or no boundary after it"));
            if (held.size() >= expected.size()) {
                used = expected.size();
                step = Step::DelimiterTail;
            }
            break;
        }
        case Step::DelimiterTail: {
            if (held == "-")
                break; // the close, or not: the next byte says
            if (held.startsWith("--")) {
                used = 2;
                step = Step::Epilogue;
                current = State::Closed;
                break;
            }
            // Blanks may pad the boundary line. Any other text means a longer word that merely
            // begins with the delimiter, and is refused; a '\r' at the end of held waits for its
            // '\n'.
            int i = 0;
            while (i < held.size() && (held.at(i) == ' ' || held.at(i) == '\t'))
                ++i;
            if (i < held.size() && held.at(i) == '\n') {
                used = i + 1;
            } else if (i + 1 < held.size() && held.at(i) == '\r') {
                if (held.at(i + 1) != '\n')
                    return refuse(QStringLiteral("a boundary line that does not end"));
                used = i + 2;
            } else if (i < held.size() && held.at(i) != '\r') {
                return refuse(QStringLiteral("a boundary line that does not end"));
            }
            if (used >= 0)
                step = Step::Head;
            break;
        }
        case Step::Head: {
            // A part with no header lines at all has no Content-Range either.
            const int end = held.startsWith("\r\n") ? 2 : held.startsWith('\n') ? 1 : headEnd(held);
            if (end < 0)
                break;
            QByteArray contentRange;
            int ranges = 0;
            for (const QByteArray &line : held.left(end).split('\n')) {
                const int colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().toLower() == "content-range") {
                    contentRange = line.mid(colon + 1).trimmed();
                    ++ranges;
                }
            }
            // Two Content-Range lines would leave the data's place in the file ambiguous.
            if (ranges != 1)
                return refuse(QStringLiteral("a part without one Content-Range"));
            if (!beginPart(contentRange))
                return current;
            used = end;
            step = Step::Data;
            break;
        }
        case Step::Data:
        case Step::Epilogue:
            break;
        }
        if (used < 0) {
            // Undecided: all of the piece is held.
            data += k;
            size -= k;
            if (held.size() >= MaxPartHead + delimiter.size() + 4)
                return refuse(QStringLiteral("a part head over its bound"));
            continue;
        }
        // held has the whole piece appended, including bytes past this step. With 10 bytes held
        // before and used 14, data advances by 4 and the rest is read again by the next step, so
        // clearing held loses nothing.
        const int fromPiece = used - before; // what this step took of the piece
        if (fromPiece <= 0)
            return refuse(QStringLiteral("an answer that does not read"));
        held.clear();
        data += fromPiece;
        size -= fromPiece;
    }
    return current;
}
