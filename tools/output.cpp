/*
 * Messages, progress and written files leave the tool through here, with errors and progress on
 * standard error so that standard output can carry a whole file when the path is "-".
 */
#include "output.h"

#include "console.h"

#include "core/update/progresstext.h"

#include <QSaveFile>

#include <cstdio>

void fail(const QString &message)
{
    writeText(stderr, QStringLiteral("pellwick-manifest: ") + message + QLatin1Char('\n'));
}

QString megabytes(qint64 bytes)
{
    return TwoDecimals(float(double(bytes) / 1048576.0));
}

void ProgressLine::operator()(const DigestProgress &p)
{
    const bool last = p.filesDone == p.filesTotal;
    // The clock runs from construction, so off a terminal the first line waits 3 seconds, unless
    // the last report comes sooner.
    if (!enabled || ended || (!terminal && !last && clock.elapsed() < 3000))
        return;
    ended = last;
    clock.restart();
    // Bytes set the percentage; when they total zero the file count does, so 3 of 4 empty files
    // give 75, and no files at all give 100 without a division by zero.
    const qint64 percent = p.bytesTotal > 0 ? p.bytesDone * 100 / p.bytesTotal
                         : p.filesTotal > 0 ? qint64(p.filesDone) * 100 / p.filesTotal : 100;
    const QString text = QStringLiteral("Hashing: %1/%2 files, %3/%4 MB (%5%)")
                             .arg(p.filesDone).arg(p.filesTotal)
                             .arg(megabytes(p.bytesDone), megabytes(p.bytesTotal))
                             .arg(percent);
    if (terminal)
        writeText(stderr, QStringLiteral("\r") + text + (last ? QStringLiteral("\n") : QString()));
    else
        writeText(stderr, text + QLatin1Char('\n'));
}

bool writeFileAtomically(const QString &output, const QByteArray &xml)
{
    if (output == QLatin1String("-"))
        return std::fwrite(xml.constData(), 1, size_t(xml.size()), stdout) == size_t(xml.size())
            && std::fflush(stdout) == 0;
    // Written aside and renamed: a failed run never leaves half a manifest to be served.
    QSaveFile file(output);
    if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size() || !file.commit()) {
        fail(QStringLiteral("cannot write \"%1\": %2").arg(output, file.errorString()));
        return false;
    }
    return true;
}

