// The content decoder of an answer's body. The first input byte picks the Content-Encoding and
// how the body is cut into pieces; the rest is the body. Pieces handed on never exceed the
// decoder's bound, the cuts change neither the verdict nor the bytes, and what the publishing
// tool compresses decodes to itself.
#include "fuzz/fuzzcheck.h"

#include "core/net/contentdecoder.h"
#include "core/publish/compressedcopy.h"

namespace {

struct Decoded
{
    bool ok = true;
    bool complete = false;
    QByteArray bytes;
};

Decoded decode(const QByteArray &encoding, const QByteArray &body, int cut)
{
    ContentDecoder decoder(encoding);
    Decoded out;
    const auto sink = [&out](const QByteArray &piece) {
        FUZZ_CHECK(!piece.isEmpty() && piece.size() <= ContentDecoder::PieceBytes);
        out.bytes += piece;
        return out.bytes.size() <= 64 * 1024 * 1024; // the transfer's bound would stop it here
    };
    for (int at = 0; at < body.size() && out.ok; at += cut)
        out.ok = decoder.feed(body.mid(at, cut), sink);
    out.complete = decoder.complete();
    return out;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const QByteArray encodings[] = {"gzip", "deflate", "identity", "x-gzip", "br"};
    const QByteArray encoding = encodings[(data[0] & 0x0f) % 5];
    const int cut = 1 + (data[0] >> 4) * 97;
    const QByteArray body = Fuzz::bytes(data + 1, size - 1);

    const Decoded whole = decode(encoding, body, qMax(1, body.size()));
    const Decoded cutUp = decode(encoding, body, cut);
    FUZZ_CHECK(whole.ok == cutUp.ok);
    if (whole.ok) {
        FUZZ_CHECK(whole.bytes == cutUp.bytes);
        FUZZ_CHECK(whole.complete == cutUp.complete);
    }
    if (encoding == "identity")
        FUZZ_CHECK(whole.ok && whole.bytes == body);

    const Decoded packed = decode("gzip", gzipCompress(body), cut);
    FUZZ_CHECK(packed.ok && packed.complete && packed.bytes == body);
    return 0;
}
