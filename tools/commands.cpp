#include "commands.h"

#include "console.h"

#include "core/publish/compressedcopy.h"
#include "core/publish/foldercheck.h"
#include "core/publish/manifestwriter.h"
#include "core/update/manifest.h"
#include "core/update/progresstext.h"
#include "core/ownnames.h"
#include "core/net/mirrorlist.h"
#include "core/platform/boundedread.h"
#include "core/update/releasecheck.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QSaveFile>

#include <limits>

namespace {

const QString ManifestName = OwnNames::manifest();

void fail(const QString &message)
{
    writeText(stderr, QStringLiteral("pellwick-manifest: ") + message + QLatin1Char('\n'));
}

QString megabytes(qint64 bytes)
{
    return TwoDecimals(float(double(bytes) / 1048576.0));
}

// Progress of the digests on standard error: rewritten in place on a terminal, otherwise (when
// asked for with --progress) a line every few seconds, so a log stays readable.
class ProgressLine
{
public:
    ProgressLine(bool enabled, bool terminal) : enabled(enabled), terminal(terminal) { clock.start(); }

    void operator()(const DigestProgress &p)
    {
        const bool last = p.filesDone == p.filesTotal;
        if (!enabled || ended || (!terminal && !last && clock.elapsed() < 3000))
            return;
        ended = last;
        clock.restart();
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

private:
    bool enabled;
    bool terminal;
    bool ended = false; // the last report may arrive twice
    QElapsedTimer clock;
};

bool writeManifest(const QString &output, const QByteArray &xml)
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

// Verifies <manifest>.minisig as a launcher built with key would, rollback aside, and says so.
int checkSignature(const QString &manifestPath, const QString &key)
{
    QByteArray keyText = key.toUtf8();
    QString error;
    if (QFileInfo(key).isFile() && !readBounded(key, MaxSignatureBytes, &keyText, &error)) {
        fail(QStringLiteral("cannot read the key \"%1\": %2").arg(key, error));
        return ExitError;
    }
    MinisignPublicKey parsed;
    if (!parseMinisignPublicKey(keyText, &parsed, &error)) {
        fail(QStringLiteral("--key: %1 (give the line starting with \"RW\" of the .pub file, or the file)").arg(error));
        return ExitError;
    }
    const QString signaturePath = manifestPath + OwnNames::signatureSuffix();
    QByteArray manifest, signature;
    if (!readBounded(manifestPath, MaxManifestBytes, &manifest, &error)) {
        fail(QStringLiteral("cannot read the manifest \"%1\": %2").arg(manifestPath, error));
        return ExitError;
    }
    if (QFileInfo::exists(signaturePath) && !readBounded(signaturePath, MaxSignatureBytes, &signature, &error)) {
        fail(QStringLiteral("cannot read the signature \"%1\": %2").arg(signaturePath, error));
        return ExitError;
    }
    const SignatureCheck check = verifyMinisign(manifest, signature, keyText);
    if (check.fault == SignatureFault::NoCrypto) {
        fail(check.reason);
        return ExitError;
    }
    if (!check.accepted()) {
        writeText(stdout, QStringLiteral("signature  %1  (%2; launchers built with key %3 refuse this release)\n")
                              .arg(QDir::toNativeSeparators(signaturePath), check.reason, parsed.keyIdText()));
        std::fflush(stdout);
        return ExitDiffers;
    }
    writeText(stderr, QStringLiteral("Signature good: key %1, timestamp %2 (%3), trusted comment \"%4\".\n")
                          .arg(parsed.keyIdText())
                          .arg(check.timestamp)
                          .arg(QDateTime::fromSecsSinceEpoch(check.timestamp, Qt::UTC).toString(Qt::ISODate),
                               check.trustedComment));
    return ExitOk;
}

}

bool parseThreshold(const QString &text, qint64 *bytes)
{
    QString t = text.trimmed();
    if (t.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0) {
        *bytes = -1;
        return true;
    }
    if (t.endsWith(QLatin1String("iB"), Qt::CaseInsensitive))
        t.chop(2);
    int shift = 0;
    const QChar unit = t.isEmpty() ? QChar() : t.back().toUpper();
    if (unit == QLatin1Char('K') || unit == QLatin1Char('M') || unit == QLatin1Char('G')) {
        shift = unit == QLatin1Char('K') ? 10 : unit == QLatin1Char('M') ? 20 : 30;
        t.chop(1);
    }
    bool ok = false;
    const qint64 n = t.toLongLong(&ok, 10);
    // No file is larger than the largest size a manifest can state; a threshold past it would
    // only wrap around, to "every file" or to "none".
    if (!ok || n < 0 || n > (std::numeric_limits<qint64>::max() >> shift))
        return false;
    *bytes = n << shift;
    return true;
}

int runPublish(const QString &folder, const QString &output, bool showProgress, qint64 blockMapThreshold,
               const QString &mirrorsFile)
{
    if (!QFileInfo(folder).isDir()) {
        fail(QStringLiteral("\"%1\" is not a folder").arg(folder));
        return ExitError;
    }
    const QString target = output.isEmpty() ? QDir(folder).filePath(ManifestName) : output;
    const bool toStdout = target == QLatin1String("-");
    // The list is read by launchers exactly as written here, so it is held to their rules
    // first: a list they would refuse is not published at all.
    QByteArray mirrorList;
    if (!mirrorsFile.isEmpty()) {
        QString error;
        QList<QUrl> mirrors;
        if (!readBounded(mirrorsFile, MirrorList::MaxListBytes, &mirrorList, &error)
            || !MirrorList::parse(mirrorList, &mirrors, &error)) {
            fail(QStringLiteral("--mirrors \"%1\": %2; nothing was written").arg(mirrorsFile, error));
            return ExitError;
        }
        if (mirrors.isEmpty()) {
            fail(QStringLiteral("--mirrors \"%1\" lists no mirror; nothing was written").arg(mirrorsFile));
            return ExitError;
        }
    }
    const QString mirrorListPath = QDir(toStdout ? folder : QFileInfo(target).absolutePath()).filePath(OwnNames::mirrorList());

    ProgressLine progress(showProgress || stderrIsTerminal(), stderrIsTerminal());
    PublishOptions options;
    options.blockMapThreshold = blockMapThreshold;
    if (!mirrorList.isEmpty())
        options.mirrorListSha256 = QString::fromLatin1(QCryptographicHash::hash(mirrorList, QCryptographicHash::Sha256).toHex());
    const PublishResult result = publishFolder(folder, toStdout ? QString() : target,
                                               [&](const DigestProgress &p) { progress(p); }, options);
    if (!result.problems.isEmpty()) {
        for (const PublishProblem &p : result.problems)
            fail(QStringLiteral("refused: ") + p.toString());
        fail(QStringLiteral("nothing was written: %1 problem(s) above; fix them and run again")
                 .arg(result.problems.size()));
        return ExitError;
    }

    qint64 bytes = 0;
    int maps = 0;
    for (const PublishedFile &f : result.files) {
        bytes += f.size;
        maps += f.blockMap.isEmpty() ? 0 : 1;
        if (f.size > std::numeric_limits<qint32>::max())
            fail(QStringLiteral("note: \"%1\" is 2 GiB or larger; the launcher shows its size as 0 "
                                "in the progress, the file itself arrives whole").arg(f.path));
    }
    if (result.files.isEmpty())
        fail(QStringLiteral("note: the folder holds no files; the manifest lists nothing"));
    // The list goes first: a manifest never names a list that is not there.
    if (!mirrorList.isEmpty() && !writeManifest(mirrorListPath, mirrorList))
        return ExitError;
    if (!writeManifest(target, result.manifest) || (!toStdout && !writeCompressedCopy(target, result.manifest)))
        return ExitError;
    if (!mirrorList.isEmpty())
        writeText(stderr, QStringLiteral("Wrote the mirror list %1; upload it beside the manifest.\n")
                              .arg(QDir::toNativeSeparators(mirrorListPath)));
    writeText(stderr, QStringLiteral("Wrote %1: %2 files, %3 MB%4.\n")
                          .arg(toStdout ? QStringLiteral("the manifest") : QDir::toNativeSeparators(target),
                               QString::number(result.files.size()), megabytes(bytes),
                               maps ? QStringLiteral(", %1 block maps").arg(maps) : QString()));
    return ExitOk;
}

int runCheck(const QString &folder, const QString &manifest, const QString &key, bool showProgress)
{
    if (!QFileInfo(folder).isDir()) {
        fail(QStringLiteral("\"%1\" is not a folder").arg(folder));
        return ExitError;
    }
    const QString manifestPath = manifest.isEmpty() ? QDir(folder).filePath(ManifestName) : manifest;
    const int signature = key.isEmpty() ? int(ExitOk) : checkSignature(manifestPath, key);
    if (signature == ExitError)
        return ExitError;
    ProgressLine progress(showProgress || stderrIsTerminal(), stderrIsTerminal());
    const FolderCheck check = checkGameFolder(folder, manifestPath, [&](const DigestProgress &p) { progress(p); });
    if (!check.manifestRead) {
        fail(QStringLiteral("cannot read the manifest \"%1\": it is missing, unreadable or not "
                            "well-formed XML, has a DTD, is larger than %2 MiB or is nested deeper than %3 levels")
                 .arg(manifestPath, QString::number(MaxManifestBytes / (1024 * 1024)),
                      QString::number(MaxManifestDepth)));
        return ExitError;
    }

    int counts[FolderDifference::BlockMap + 1] = {};
    for (const FolderDifference &d : check.differences) {
        ++counts[d.kind];
        QString line = FolderDifference::kindName(d.kind).leftJustified(11) + d.path;
        if (!d.note.isEmpty())
            line += QString(d.path.isEmpty() ? QString() : QStringLiteral("  ")) + QLatin1Char('(') + d.note + QLatin1Char(')');
        writeText(stdout, line + QLatin1Char('\n'));
    }
    std::fflush(stdout);
    writeText(stderr, QStringLiteral("Checked %1 listed files: %2 missing, %3 differ, %4 unreadable, "
                                     "%5 skipped, %6 extra%8. The folder %7.\n")
                          .arg(check.listed)
                          .arg(counts[FolderDifference::Missing])
                          .arg(counts[FolderDifference::Differs])
                          .arg(counts[FolderDifference::Unreadable])
                          .arg(counts[FolderDifference::Skipped])
                          .arg(counts[FolderDifference::Extra])
                          .arg(check.matches() ? QStringLiteral("matches the manifest")
                                               : QStringLiteral("differs from the manifest"))
                          .arg(counts[FolderDifference::BlockMap]
                                   ? QStringLiteral(", %1 with a wrong block map").arg(counts[FolderDifference::BlockMap])
                                   : QString())
                      + (signature == ExitOk ? QString()
                                             : QStringLiteral("The signature would be refused.\n")));
    return check.matches() && signature == ExitOk ? ExitOk : ExitDiffers;
}
