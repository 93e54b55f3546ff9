/*
 * Converts byte arrays to gzip data and back with zlib, in memory, and stores the compressed form
 * beside a file. Compression is a single deflate call into a buffer sized in advance, while
 * decompression loops over a fixed buffer because the final size is not known beforehand. An empty
 * array stands for failed compression, which writeCompressedCopy uses to choose its error text.
 */
#include "core/publish/compressedcopy.h"

#include <QSaveFile>

#include <zlib.h>

QByteArray gzipCompress(const QByteArray &bytes)
{
    z_stream stream {};
    // 16 + window bits asks zlib for a gzip header and trailer instead of the zlib ones.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    // deflateBound() gives the most output these settings can need for this input, so the one
    // Z_FINISH call below has room to end the stream.
    QByteArray out(int(deflateBound(&stream, uLong(bytes.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const int written = out.size() - int(stream.avail_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        return QByteArray();
    out.truncate(written);
    return out;
}

bool writeCompressedCopy(const QString &path, const QByteArray &bytes, QString *error)
{
    const QByteArray compressed = gzipCompress(bytes);
    QSaveFile file(path + QStringLiteral(".gz"));
    // Even empty input compresses to a gzip header and trailer, so an empty array can only mean
    // failure. commit() comes last: unless it is reached, QSaveFile discards its temporary file
    // and leaves an existing copy alone.
    const bool ok = !compressed.isEmpty() && file.open(QIODevice::WriteOnly)
                    && file.write(compressed) == compressed.size() && file.commit();
    if (!ok && error)
        *error = compressed.isEmpty() ? QStringLiteral("compression failed") : file.errorString();
    return ok;
}

bool gzipDecompress(const QByteArray &compressed, qint64 maxBytes, QByteArray *bytes)
{
    bytes->clear();
    z_stream stream {};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
    stream.avail_in = uInt(compressed.size());
    char buffer[65536];
    bool ok = false;
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        const int result = inflate(&stream, Z_NO_FLUSH);
        bytes->append(buffer, int(sizeof buffer - stream.avail_out));
        // Tested after each chunk, so the overshoot is at most one buffer: with maxBytes at
        // 100000, the second full chunk makes 131072 bytes and ends the loop. The total runs on
        // across members.
        if (bytes->size() > maxBytes)
            break;
        if (result == Z_STREAM_END) {
            if (stream.avail_in == 0) {
                ok = true;
                break;
            }
            if (inflateReset(&stream) != Z_OK) // a further member follows
                break;
            continue;
        }
        if (result != Z_OK) // Z_BUF_ERROR: the data ends before its stream does
            break;
    }
    inflateEnd(&stream);
    if (!ok)
        bytes->clear();
    return ok;
}
