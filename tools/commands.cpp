/*
 * Compares a game folder with its manifest for the command line and turns the operator's size
 * texts into bytes. A check goes from the signature, if a key is given, to the listed files and
 * then to the compressed manifest beside the original. Findings go to standard output; the
 * summary, errors and a good signature's details go to standard error. An error ends the check at
 * once, while a refused signature or stale copy is remembered and decides the exit code at the
 * end.
 */
#include "commands.h"

#include "console.h"
#include "output.h"

#include "core/publish/compressedcopy.h"
#include "core/publish/foldercheck.h"
#include "core/publish/manifestwriter.h"
#include "core/manifest/manifest.h"
#include "core/update/progresstext.h"
#include "core/ownnames.h"
#include "core/release/mirrorlist.h"
#include "core/platform/boundedread.h"
#include "core/release/releasecheck.h"
#include "core/publish/releasesigning.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSaveFile>

#include <limits>

namespace {

const QString ManifestName = OwnNames::manifest();

// Verifies <manifest>.minisig as a launcher built with key would, rollback aside, and says so.
int checkSignature(const QString &manifestPath, const QString &key)
{
    // The key may be the text itself or a path: if a file of that name exists, its content
    // replaces the text.
    QByteArray keyText = key.toUtf8();
    QString error;
    if (QFileInfo(key).isFile() && !readBounded(key, MaxSignatureBytes, &keyText, &error)) {
        fail(QStringLiteral("cannot read the key \"%1\": %2").arg(key, error));
        return ExitError;
    }
    MinisignPublicKey parsed;
    // Parsed here although verifyMinisign gets the raw text, so that a mistyped key is reported as
    // a usage error and not as a refused release. The messages below also need its key id.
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
    // A missing file is not a read error: the signature stays empty and verifyMinisign gives the
    // verdict.
    if (QFileInfo::exists(signaturePath) && !readBounded(signaturePath, MaxSignatureBytes, &signature, &error)) {
        fail(QStringLiteral("cannot read the signature \"%1\": %2").arg(signaturePath, error));
        return ExitError;
    }
    const SignatureCheck check = verifyMinisign(manifest, signature, keyText);
    // Nothing could be verified, which says nothing about the release, so this is an error rather
    // than a difference.
    if (check.fault == SignatureFault::NoCrypto) {
        fail(check.reason);
        return ExitError;
    }
    if (!check.accepted()) {
        writeText(stdout, QStringLiteral("signature  %1  (%2; launchers built with key %3 refuse this release)\n")
                              .arg(QDir::toNativeSeparators(signaturePath), check.reason, parsed.keyIdText()));
        // Flushed so that the line comes before what is written to standard error later, when both
        // end up in the same place.
        std::fflush(stdout);
        return ExitDiffers;
    }
    // Read only once the signature is accepted, since the signature covers the trusted comment. -2
    // means an unreadable expiry and is refused; other negative values pass as no expiry. The
    // bound is inclusive: a release expiring at second 1000 is refused at 1000 and accepted at
    // 999.
    const qint64 expires = trustedExpiry(check.trustedComment.toUtf8());
    if (expires == -2 || (expires >= 0 && expires <= QDateTime::currentSecsSinceEpoch())) {
        writeText(stdout, QStringLiteral("signature  %1  (%2; launchers built with key %3 refuse this release)\n")
                              .arg(QDir::toNativeSeparators(signaturePath),
                                   expires == -2 ? QStringLiteral("its expiry cannot be read")
                                                 : QStringLiteral("the release expired %1")
                                                       .arg(QDateTime::fromSecsSinceEpoch(expires, Qt::UTC).toString(Qt::ISODate)),
                                   parsed.keyIdText()));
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

// Leaves *bytes untouched when it returns false.
bool parseThreshold(const QString &text, qint64 *bytes)
{
    QString t = text.trimmed();
    if (t.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0) {
        *bytes = -1;
        return true;
    }
    // Removed first so that the unit letter is last: "4MiB" becomes "4M", then 4 with a shift of
    // 20, which gives 4194304.
    if (t.endsWith(QLatin1String("iB"), Qt::CaseInsensitive))
        t.chop(2);
    int shift = 0;
    // back() must not be called on an empty string; the null character matches no unit, and the
    // number conversion then fails.
    const QChar unit = t.isEmpty() ? QChar() : t.back().toUpper();
    if (unit == QLatin1Char('K') || unit == QLatin1Char('M') || unit == QLatin1Char('G')) {
        shift = unit == QLatin1Char('K') ? 10 : unit == QLatin1Char('M') ? 20 : 30;
        t.chop(1);
    }
    bool ok = false;
    // With G the shift is 30, so 8589934591 is the largest number accepted; one more would
    // overflow.
    const qint64 n = t.toLongLong(&ok, 10);
    // No file is larger than the largest size a manifest can state; a threshold past it would
    // only wrap around, to "every file" or to "none".
    if (!ok || n < 0 || n > (std::numeric_limits<qint64>::max() >> shift))
        return false;
    *bytes = n << shift;
    return true;
}

int runCheck(const QString &folder, const QString &manifest, const QString &key, bool showProgress)
{
    if (!QFileInfo(folder).isDir()) {
        fail(QStringLiteral("\"%1\" is not a folder").arg(folder));
        return ExitError;
    }
    const QString manifestPath = manifest.isEmpty() ? QDir(folder).filePath(ManifestName) : manifest;
    // A refused signature does not stop the check: the files are still compared, and the result is
    // used again in the summary and the exit code.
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

    // nginx's gzip_static serves the .gz in the manifest's place to launchers that accept gzip:
    // a stale one is the manifest they get, and a keyed launcher then refuses the signature.
    bool staleGz = false;
    const QString gzPath = manifestPath + QStringLiteral(".gz");
    if (QFileInfo::exists(gzPath)) {
        QByteArray manifestBytes, gz, unpacked;
        QString error;
        // A copy that cannot be read or unpacked counts as stale, just like one with other
        // content. The size limit also applies to the unpacked bytes, so a small file cannot
        // expand without bound.
        staleGz = !readBounded(manifestPath, MaxManifestBytes, &manifestBytes, &error)
                  || !readBounded(gzPath, MaxManifestBytes, &gz, &error)
                  || !gzipDecompress(gz, MaxManifestBytes, &unpacked) || unpacked != manifestBytes;
        if (staleGz)
            writeText(stdout, QStringLiteral("differs    %1  (not the manifest compressed: servers with gzip_static "
                                             "send it instead of the manifest; publish again or delete it)\n")
                                  .arg(QDir::toNativeSeparators(gzPath)));
    }

    // Indexed by kind, so BlockMap has to stay the last kind; one added after it would be counted
    // past the end of the array.
    int counts[FolderDifference::BlockMap + 1] = {};
    for (const FolderDifference &d : check.differences) {
        ++counts[d.kind];
        // Eleven columns, the same width as the "signature" and "differs" labels written out
        // above, so the paths line up.
        QString line = FolderDifference::kindName(d.kind).leftJustified(11) + d.path;
        if (!d.note.isEmpty())
            line += QString(d.path.isEmpty() ? QString() : QStringLiteral("  ")) + QLatin1Char('(') + d.note + QLatin1Char(')');
        writeText(stdout, line + QLatin1Char('\n'));
    }
    std::fflush(stdout);
    // Each arg() fills the lowest number left, so the order of the calls matters and not the place
    // in the text: the verdict is the seventh and the block map part the eighth, though %8 stands
    // first.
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
    // The compressed copy is not part of matches(), so the summary can say that the folder matches
    // while a stale .gz still gives ExitDiffers.
    return check.matches() && signature == ExitOk && !staleGz ? ExitOk : ExitDiffers;
}
