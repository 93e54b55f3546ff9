#pragma once

#include <QByteArray>
#include <QString>

// Writes bytes gzip-compressed to path + ".gz" (through a temporary file, so a failed run never
// leaves half a file to be served). A static server with pre-compressed files (nginx:
// gzip_static on) then sends the manifest compressed to launchers that accept gzip.
bool writeCompressedCopy(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// The gzip form of bytes (one member, best compression); empty on failure.
QByteArray gzipCompress(const QByteArray &bytes);

// The bytes of a gzip file (one or more members), at most maxBytes of them; false when it is no
// gzip data or would grow beyond maxBytes.
bool gzipDecompress(const QByteArray &compressed, qint64 maxBytes, QByteArray *bytes);
