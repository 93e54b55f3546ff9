// The manifest as it arrives from the network: the markup guard and the streaming reader, then
// the walk. An accepted manifest lists only paths the path rules accept and no own file; one
// whose entries the publishing tool can write reads back as the same entries.
#include "fuzz/fuzzcheck.h"

#include "core/ownnames.h"
#include "core/publish/manifestwriter.h"
#include "core/manifest/manifest.h"
#include "core/manifest/safepath.h"

#include <QRegularExpression>
#include <QSet>

namespace {

bool isHex(const QString &s, int length)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]*$"));
    return s.size() == length && hex.match(s).hasMatch();
}

// The entries as the publishing tool would list them, when it can: plain digests and sizes,
// distinct paths, no path that is also a folder of another.
bool publishable(const QList<ManifestFile> &entries, QList<PublishedFile> *files)
{
    QSet<QString> paths;
    QSet<QString> folders;
    for (const ManifestFile &e : entries) {
        if (!isHex(e.md5, 32) || !(e.sha256.isEmpty() || isHex(e.sha256, 64)) || !e.sizeKnown || e.size > 0x7fffffff
            || !e.blockMap.isEmpty())
            return false;
        const QString path = e.dir + e.file;
        if (paths.contains(path) || folders.contains(path))
            return false;
        paths.insert(path);
        for (int at = path.indexOf(QLatin1Char('/')); at >= 0; at = path.indexOf(QLatin1Char('/'), at + 1))
            folders.insert(path.left(at));
        PublishedFile f;
        f.path = path;
        f.size = e.size;
        f.md5 = e.md5;
        f.sha256 = e.sha256;
        files->append(f);
    }
    for (const QString &folder : folders) {
        if (paths.contains(folder))
            return false;
    }
    return !files->isEmpty();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Manifest manifest;
    if (!parseManifest(Fuzz::bytes(data, size), &manifest)) {
        FUZZ_CHECK(manifest.entries.isEmpty());
        return 0;
    }
    for (const PathRules rules : {PathRules::Posix, PathRules::Windows}) {
        const QList<ManifestFile> walked = CheckFolder(manifest, QString(), rules);
        FUZZ_CHECK(walked.size() <= manifest.entries.size());
        for (const ManifestFile &f : walked) {
            FUZZ_CHECK(isSafeGamePath(f.dir + f.file, rules));
            FUZZ_CHECK(!OwnNames::isOwnPath(f.dir, f.file, rules));
            FUZZ_CHECK(f.size >= 0);
            FUZZ_CHECK(f.dir.isEmpty() || f.dir.endsWith(QLatin1Char('/')));
        }
        if (rules != PathRules::Windows)
            continue;
        QList<PublishedFile> files;
        if (publishable(walked, &files)) {
            const QByteArray xml = manifestXml(files);
            const QString problem = verifyManifest(xml, files);
            if (!problem.isEmpty())
                std::fprintf(stderr, "round trip: %s\n", qPrintable(problem));
            FUZZ_CHECK(problem.isEmpty());
        }
    }
    return 0;
}
