// The answer to a request for several ranges (a multipart/byteranges body, or a single 206's
// part): the input's first line is the answer's Content-Type, or "single:" and its
// Content-Range; the rest is the body. Whatever it holds, only asked bytes are handed on, each
// once, in file order; complete() means every asked byte was; and the outcome does not depend
// on how the body is cut into pieces.
#include "fuzz/fuzzcheck.h"

#include "core/net/multipartranges.h"

#include <vector>

namespace {

const std::vector<ByteRange> Asked {{0, 10}, {100, 50}, {1000, 4096}, {9000, 1}};
constexpr qint64 FileLength = 10000;

struct Read
{
    MultipartRanges::State state = MultipartRanges::State::More;
    bool complete = false;
    qint64 delivered = 0;
    std::vector<ByteRange> pieces;
};

Read readAnswer(const QByteArray &head, const QByteArray &body, int piece)
{
    MultipartRanges reader(Asked, FileLength);
    if (head.startsWith("single:"))
        reader.expectSinglePart(head.mid(7));
    else
        reader.expectMultipart(MultipartRanges::boundaryOf(head));
    Read read;
    const auto sink = [&read](qint64 offset, const char *, qint64 length) {
        FUZZ_CHECK(length > 0);
        if (!read.pieces.empty() && read.pieces.back().end() == offset)
            read.pieces.back().length += length;
        else
            read.pieces.push_back({offset, length});
    };
    for (int at = 0; at < body.size() && reader.state() != MultipartRanges::State::Refused; at += piece)
        reader.feed(body.constData() + at, qMin(piece, body.size() - at), sink);
    read.state = reader.state();
    read.complete = reader.complete();
    read.delivered = reader.deliveredBytes();
    FUZZ_CHECK(reader.bodyBound() >= 0);
    return read;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    const int line = input.indexOf('\n');
    const QByteArray head = line < 0 ? input : input.left(line);
    const QByteArray body = line < 0 ? QByteArray() : input.mid(line + 1);
    const QByteArray boundary = MultipartRanges::boundaryOf(head);
    FUZZ_CHECK(boundary.size() <= MultipartRanges::MaxBoundary);

    const Read whole = readAnswer(head, body, qMax(1, body.size()));
    qint64 askedBytes = 0;
    for (const ByteRange &r : Asked)
        askedBytes += r.length;
    qint64 sum = 0;
    size_t a = 0;
    for (size_t i = 0; i < whole.pieces.size(); ++i) {
        const ByteRange &p = whole.pieces[i];
        FUZZ_CHECK(i == 0 || p.offset > whole.pieces[i - 1].end() - 1);
        // Inside one asked range.
        while (a < Asked.size() && Asked[a].end() <= p.offset)
            ++a;
        FUZZ_CHECK(a < Asked.size() && Asked[a].offset <= p.offset && p.end() <= Asked[a].end());
        sum += p.length;
    }
    FUZZ_CHECK(sum == whole.delivered);
    FUZZ_CHECK(whole.delivered <= askedBytes);
    FUZZ_CHECK(whole.complete == (whole.delivered == askedBytes));

    for (const int piece : {1, 3}) {
        const Read cut = readAnswer(head, body, piece);
        FUZZ_CHECK(cut.state == whole.state);
        FUZZ_CHECK(cut.delivered == whole.delivered);
        FUZZ_CHECK(cut.pieces.size() == whole.pieces.size());
    }
    return 0;
}
