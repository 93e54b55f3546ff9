#pragma once

#include "core/publish/digestfiles.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

// What every command of the tool says and writes the same way.

// "pellwick-manifest: <message>" on standard error.
void fail(const QString &message);

// Bytes as megabytes with two decimals.
QString megabytes(qint64 bytes);

// Writes bytes to path through a temporary file renamed into place, so a failed run never
// leaves half a file to be served; "-" writes to standard output. Says what failed.
bool writeFileAtomically(const QString &path, const QByteArray &bytes);

// Progress of the digests on standard error: rewritten in place on a terminal, otherwise (when
// asked for with --progress) a line every few seconds, so a log stays readable.
class ProgressLine
{
public:
    ProgressLine(bool enabled, bool terminal) : enabled(enabled), terminal(terminal) { clock.start(); }

    void operator()(const DigestProgress &p);

private:
    bool enabled;
    bool terminal;
    bool ended = false; // the last report may arrive twice
    QElapsedTimer clock;
};
