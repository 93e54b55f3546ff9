// check URL: the release as a launcher receives it from the server and its mirrors, not as it
// lies on the operator's disk. Every difference is one line on standard output:
//   <kind>  <address>  (<what a launcher then does>)
#include "commands.h"

#include "console.h"
#include "httpclient.h"
#include "output.h"

#include "core/release/mirrorlist.h"
#include "core/ownnames.h"
#include "core/platform/digest.h"
#include "core/platform/boundedread.h"
#include "core/publish/compressedcopy.h"
#include "core/publish/releasesigning.h"
#include "core/manifest/manifest.h"
#include "core/release/releasesignature.h"

#include <QDateTime>
#include <QFileInfo>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

// Carries a slash at both ends: releaseFolder() appends it to a base without a trailing slash, and
// file names are appended straight to the result.
const QString ServerFolder = QStringLiteral("/zeph2/");

// The folder below a server's or mirror's base address where launchers find the release.
QString releaseFolder(const QString &base)
{
    QString b = base;
    // Slashes go first so that the suffix test below also matches an address ending in "/zeph2/".
    // That one is cut to "/zeph2", then loses those 6 characters and gets the folder back once, so
    // a base given with or without the folder yields the same address.
    while (b.endsWith(QLatin1Char('/')))
        b.chop(1);
    if (b.endsWith(QStringLiteral("/zeph2")))
        b.chop(6);
    return b + ServerFolder;
}

// Takes seconds since the epoch and prints ISO 8601 in UTC: 0 becomes 1970-01-01T00:00:00Z.
QString utcText(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
}

// The "mirrors" attribute of the outermost element.
QString mirrorListDigest(const QByteArray &manifest)
{
    QXmlStreamReader reader(manifest);
    // Only the first start element is looked at. A missing attribute and XML that breaks off
    // before any element both give an empty string, which runRemoteCheck() takes as "no list
    // named".
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            return reader.attributes().value(QStringLiteral("mirrors")).toString();
    }
    return QString();
}

// Counts the differences as it prints them. The count decides the exit code, and its growth during
// one mirror's pass gives that mirror's result, so a difference printed without line() would be
// lost to both.
struct Report
{
    int differences = 0;

    void line(const QString &kind, const QString &where, const QString &note)
    {
        ++differences;
        writeText(stdout, kind.leftJustified(11) + where + QStringLiteral("  (") + note + QStringLiteral(")\n"));
        // Flushed for each line, so that a redirected or piped output shows a difference when it
        // is found and not at the end of a long run.
        std::fflush(stdout);
    }
};

QString answerText(const HttpClient::Answer &a)
{
    return a.transferred ? QStringLiteral("HTTP %1").arg(a.status) : a.error;
}

// One listed file at one server: its size from the head, and with full its digests.
void checkFile(HttpClient &http, const QString &folder, const ManifestFile &f, bool full, const QString &who,
               Report &report)
{
    const QString url = HttpClient::join(folder, f.dir + f.file);
    // The quick form asks for the head alone and compares the announced length, so a file of the
    // right size with other bytes passes; only the full form below can notice that.
    if (!full) {
        const HttpClient::Answer head = http.head(url);
        if (!head.transferred || head.status != 200)
            report.line(QStringLiteral("missing"), url, answerText(head) + QStringLiteral("; ") + who);
        else if (head.contentLength != f.size)
            report.line(QStringLiteral("size"), url, QStringLiteral("%1 bytes served, %2 listed; %3")
                                                         .arg(head.contentLength).arg(f.size).arg(who));
        return;
    }
    Platform::Md5Hash md5;
    Platform::Sha256Hash sha256;
    qint64 received = 0;
    // Counts a chunk before testing it, so an overrun stays visible in received after the callback
    // has refused the data. With 1000 bytes listed and two chunks of 600, received ends at 1200
    // and the second chunk is not hashed.
    const HttpClient::Answer get = http.get(url, f.size, false, [&](const char *data, size_t n) {
        received += qint64(n);
        if (received > f.size)
            return false;
        md5.addData(data, qint64(n));
        sha256.addData(data, qint64(n));
        return true;
    });
    if (get.transferred && get.status != 200) {
        report.line(QStringLiteral("missing"), url, answerText(get) + QStringLiteral("; ") + who);
    } else if (!get.transferred && received <= f.size) {
        // Reached only while received is within the listed size. A transfer that failed after
        // going over it is a size difference, not a connection fault, and falls through to the
        // next branch.
        report.line(QStringLiteral("unreachable"), url, get.error);
    } else if (received != f.size) {
        report.line(QStringLiteral("size"), url, QStringLiteral("%1 bytes served, %2 listed; %3")
                                                     .arg(received > f.size ? QStringLiteral("more than %1").arg(f.size)
                                                                            : QString::number(received))
                                                     .arg(f.size).arg(who));
    } else if (QString::fromLatin1(md5.result().toHex()) != f.md5
               || (!f.sha256.isEmpty() && QString::fromLatin1(sha256.result().toHex()) != f.sha256)) {
        // The MD5 must match, and the SHA-256 too where the manifest gives one. toHex() writes
        // lower case and the comparison is case-sensitive, so the listed digests have to be lower
        // case here.
        report.line(QStringLiteral("differs"), url, QStringLiteral("other bytes than the manifest lists; %1").arg(who));
    }
}

}

// Bad arguments, a manifest that cannot be used and a missing crypto backend end the run with
// ExitError, since nothing could be compared. Later findings are collected in the report instead,
// so one run lists them together and ends with ExitDiffers.
int runRemoteCheck(const RemoteCheckRequest &request)
{
    const QUrl base(request.url);
    if (!base.isValid() || (base.scheme() != QLatin1String("http") && base.scheme() != QLatin1String("https"))
        || base.host().isEmpty()) {
        fail(QStringLiteral("\"%1\" is no http:// or https:// address").arg(request.url));
        return ExitError;
    }
    if (!request.caFile.isEmpty() && !QFileInfo(request.caFile).isFile()) {
        fail(QStringLiteral("--ca \"%1\": no such file").arg(request.caFile));
        return ExitError;
    }
    // The key option may be the key's text or the path of a file holding it: the text is the
    // default and is replaced when such a file exists. Parsing here only rejects a bad key before
    // any request is made; the verification further down takes keyText again.
    QByteArray keyText = request.key.toUtf8();
    QString error;
    if (!request.key.isEmpty()) {
        MinisignPublicKey parsed;
        if (QFileInfo(request.key).isFile() && !readBounded(request.key, MaxSignatureBytes, &keyText, &error)) {
            fail(QStringLiteral("cannot read the key \"%1\": %2").arg(request.key, error));
            return ExitError;
        }
        if (!parseMinisignPublicKey(keyText, &parsed, &error)) {
            fail(QStringLiteral("--key: %1").arg(error));
            return ExitError;
        }
    }

    const QString folder = releaseFolder(request.url);
    HttpClient http(request.caFile);
    Report report;
    const QString manifestUrl = folder + OwnNames::manifest();
    const HttpClient::Answer manifestAnswer = http.get(manifestUrl, MaxManifestBytes);
    Manifest manifest;
    // A manifest that parses but lists no files counts as no release, just like one that cannot be
    // fetched.
    if (!manifestAnswer.transferred || manifestAnswer.status != 200
        || !parseManifest(manifestAnswer.body, &manifest) || !manifest.listsFiles()) {
        fail(QStringLiteral("%1: %2; launchers find no release there")
                 .arg(manifestUrl, manifestAnswer.transferred && manifestAnswer.status == 200
                                       ? QStringLiteral("not a manifest a launcher reads")
                                       : answerText(manifestAnswer)));
        return ExitError;
    }
    const QByteArray &manifestBytes = manifestAnswer.body;

    // What a launcher that accepts gzip receives in the manifest's place (nginx: gzip_static).
    const HttpClient::Answer gzAnswer = http.get(manifestUrl, MaxManifestBytes, true);
    QByteArray unpacked;
    // An answer that did not come back as gzip is passed over, because a server need not compress.
    // One that did must unpack within the manifest limit to exactly the bytes of the plain answer.
    if (gzAnswer.transferred && gzAnswer.status == 200 && gzAnswer.contentEncoding == "gzip"
        && (!gzipDecompress(gzAnswer.body, MaxManifestBytes, &unpacked) || unpacked != manifestBytes))
        report.line(QStringLiteral("differs"), manifestUrl + QStringLiteral(" (gzip)"),
                    QStringLiteral("the compressed answer is another manifest: a stale version.xml.gz beside it"));
    // Asked for by name as well, because a stale copy can lie on a server that does not yet send
    // it in the manifest's place. Its absence is no difference.
    const HttpClient::Answer gzFile = http.get(manifestUrl + QStringLiteral(".gz"), MaxManifestBytes);
    if (gzFile.transferred && gzFile.status == 200
        && (!gzipDecompress(gzFile.body, MaxManifestBytes, &unpacked) || unpacked != manifestBytes))
        report.line(QStringLiteral("differs"), manifestUrl + QStringLiteral(".gz"),
                    QStringLiteral("not the manifest compressed: servers with gzip_static send it instead"));

    const QString signatureUrl = manifestUrl + OwnNames::signatureSuffix();
    const HttpClient::Answer sigAnswer = http.get(signatureUrl, MaxSignatureBytes);
    const bool haveSignature = sigAnswer.transferred && sigAnswer.status == 200;
    if (!request.key.isEmpty()) {
        const SignatureCheck check = verifyMinisign(manifestBytes, haveSignature ? sigAnswer.body : QByteArray(), keyText);
        // Looked at before the signature itself: without the crypto nothing can be said about the
        // release, so this is an error and not a difference.
        if (check.fault == SignatureFault::NoCrypto) {
            fail(check.reason);
            return ExitError;
        }
        // Tested ahead of the check's verdict, so that the line gives the server's answer, such as
        // HTTP 404, and not a complaint about the empty signature passed in its place.
        if (!haveSignature) {
            report.line(QStringLiteral("signature"), signatureUrl,
                        answerText(sigAnswer) + QStringLiteral("; launchers built with the key refuse the release"));
        } else if (!check.accepted()) {
            report.line(QStringLiteral("signature"), signatureUrl,
                        check.reason + QStringLiteral("; launchers built with the key refuse the release"));
        } else {
            // -2 marks an expiry that cannot be read, zero or more is a time in epoch seconds, and
            // other negative values pass as no expiry. A release whose expiry equals the current
            // second already counts as expired.
            const qint64 expires = trustedExpiry(check.trustedComment.toUtf8());
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            if (expires == -2)
                report.line(QStringLiteral("expired"), signatureUrl,
                            QStringLiteral("its expiry cannot be read; launchers refuse the release"));
            else if (expires >= 0 && expires <= now)
                report.line(QStringLiteral("expired"), signatureUrl,
                            QStringLiteral("expired %1; launchers refuse the release: publish and sign it again")
                                .arg(utcText(expires)));
            // Printed after an "expired" line too, since the signature itself did verify.
            writeText(stderr, QStringLiteral("Signature good: timestamp %1 (%2)%3.\n")
                                  .arg(check.timestamp).arg(utcText(check.timestamp))
                                  .arg(expires >= 0 ? QStringLiteral(", expires %1").arg(utcText(expires)) : QString()));
        }
    } else if (haveSignature) {
        writeText(stderr, QStringLiteral("A signature is published; give --key to verify it.\n"));
    }

    const QList<ManifestFile> files = CheckFolder(manifest, QString(), PathRules::Windows);
    // Filled only by the parse at the end of the chain below, which runs only once the fetched
    // list has the digest the manifest names. Mirrors from any other list are therefore not
    // contacted through it.
    QList<QUrl> mirrors;
    const QString listDigest = mirrorListDigest(manifestBytes);
    if (!listDigest.isEmpty()) {
        const QString listUrl = folder + OwnNames::mirrorList();
        const HttpClient::Answer list = http.get(listUrl, MirrorList::MaxListBytes);
        if (!list.transferred || list.status != 200)
            report.line(QStringLiteral("missing"), listUrl, answerText(list) + QStringLiteral("; the manifest names it"));
        else if (QString::fromLatin1(Platform::sha256Of(list.body).toHex()) != listDigest)
            report.line(QStringLiteral("differs"), listUrl, QStringLiteral("not the list the manifest names: launchers use no mirror"));
        else if (!MirrorList::parse(list.body, &mirrors, &error))
            report.line(QStringLiteral("differs"), listUrl, error);
    }

    for (const ManifestFile &f : files) {
        checkFile(http, folder, f, request.full, QStringLiteral("main server"), report);
        // Block maps are looked up on the main server only; the mirror pass below compares just
        // the files.
        if (!f.blockMap.isEmpty()) {
            const QString mapUrl = HttpClient::join(folder, f.dir + f.blockMap);
            // The full form needs the body for its digest and caps it at 64 MiB (67108864 bytes).
            // The quick form learns only whether the map is there.
            const HttpClient::Answer map = request.full ? http.get(mapUrl, 64 * 1024 * 1024) : http.head(mapUrl);
            if (!map.transferred || map.status != 200)
                report.line(QStringLiteral("blockmap"), mapUrl, answerText(map) + QStringLiteral("; launchers fetch the file whole"));
            else if (request.full
                     && QString::fromLatin1(Platform::sha256Of(map.body).toHex())
                            != f.blockMapSha256)
                report.line(QStringLiteral("blockmap"), mapUrl, QStringLiteral("not the map the manifest names; launchers fetch the file whole"));
        }
    }
    if (request.mirrors) {
        if (mirrors.isEmpty())
            writeText(stderr, QStringLiteral("The release publishes no mirror list.\n"));
        // Mirrors are trusted as launchers trust them: through the system's CAs.
        HttpClient mirrorHttp;
        for (const QUrl &mirror : mirrors) {
            const QString mirrorFolder = releaseFolder(mirror.toString());
            // checkFile() prints at most one line per file, so the growth of the count is the
            // number of differing files: 5 before and 7 after means 2 files differ on this mirror.
            const int before = report.differences;
            for (const ManifestFile &f : files)
                checkFile(mirrorHttp, mirrorFolder, f, request.full,
                          QStringLiteral("mirror %1 lags or is wrong").arg(mirror.toString()), report);
            writeText(stderr, QStringLiteral("Mirror %1: %2.\n")
                                  .arg(mirror.toString(), report.differences == before
                                                              ? QStringLiteral("matches")
                                                              : QStringLiteral("%1 files differ").arg(report.differences - before)));
        }
    }
    // The summary goes to standard error, which leaves only difference lines on standard output
    // for a script to read. The file count is that of the manifest and does not grow with the
    // mirrors checked.
    writeText(stderr, QStringLiteral("Checked %1 listed files at %2%3: %4.\n")
                          .arg(files.size())
                          .arg(folder)
                          .arg(request.full ? QStringLiteral(" (whole files)") : QStringLiteral(" (sizes)"))
                          .arg(report.differences ? QStringLiteral("%1 differences").arg(report.differences)
                                                  : QStringLiteral("everything matches")));
    return report.differences ? ExitDiffers : ExitOk;
}
