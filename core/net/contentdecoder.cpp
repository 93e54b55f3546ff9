#include "core/net/contentdecoder.h"

#include <zlib.h>

ContentDecoder::ContentDecoder(const QByteArray &encoding)
{
    const QByteArray name = encoding.trimmed().toLower();
    if (name.isEmpty() || name == "identity")
        return;
    if (name != "gzip" && name != "x-gzip" && name != "deflate") {
        known = false;
        return;
    }
    // The parentheses zero the struct: inflateInit2 reads its allocator and input fields, and null
    // allocators select zlib's own.
    stream = new z_stream_s();
    // 32 + window bits: zlib recognises gzip and zlib headers by themselves. Servers that send
    // "deflate" mostly mean the zlib format.
    if (inflateInit2(stream, 32 + MAX_WBITS) != Z_OK) {
        delete stream;
        stream = nullptr;
        known = false;
    }
}

ContentDecoder::~ContentDecoder()
{
    if (stream) {
        inflateEnd(stream);
        delete stream;
    }
}

bool ContentDecoder::feed(const QByteArray &bytes, const Sink &sink)
{
    if (!known)
        return false;
    if (!stream)
        return bytes.isEmpty() || sink(bytes);
    if (bytes.isEmpty())
        return true;
    if (ended)
        return false;
    QByteArray piece(PieceBytes, Qt::Uninitialized);
    stream->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream->avail_in = uInt(bytes.size());
    for (;;) {
        stream->next_out = reinterpret_cast<Bytef *>(piece.data());
        stream->avail_out = uInt(piece.size());
        const int result = inflate(stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            return false;
        const int produced = piece.size() - int(stream->avail_out);
        if (produced > 0 && !sink(piece.left(produced)))
            return false;
        ended = result == Z_STREAM_END;
        // A piece filled to the brim may leave output inside zlib with all input taken: it is
        // drained now, or the last piece of an answer would wait for input that never comes.
        if (ended || (result == Z_BUF_ERROR && produced == 0)
            || (stream->avail_in == 0 && stream->avail_out > 0))
            break;
    }
    return stream->avail_in == 0;
}
