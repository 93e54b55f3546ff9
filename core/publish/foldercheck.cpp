/*
 * Compares a game folder with its manifest in two passes. The first walks the manifest entries,
 * settles those that need no digest and queues files for the others; digestFiles then works
 * through the queue, and the second pass settles the waiting rows in the order they were added.
 * Files on disk that no entry names are gathered from a scan and come last. The set of listed path
 * keys serves both ends: it drops repeated entries and later tells extra files from listed ones.
 */
#include "core/publish/foldercheck.h"

#include "core/digesttext.h"
#include "core/ownnames.h"
#include "core/publish/blockmapcheck.h"
#include "core/publish/folderscan.h"
#include "core/manifest/listedfile.h"
#include "core/manifest/manifest.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {

// A row of the result whose verdict waits for a digest.
struct Row
{
    // Its kind is provisional while digest is 0 or more: the second pass may drop the row, or
    // change its kind or note.
    FolderDifference difference;
    int digest = -1;  // index into the digested paths; -1: decided already
    QString md5;      // what the digest must equal
    QString sha256;   // and this one too, when the manifest states it
    ManifestFile entry; // for its block map, when it names one
};

// Paths as the file system of this machine tells them apart.
QString pathKey(const QString &path)
{
    // Under Windows rules "Data/A.pak" and "data/a.pak" get the same key and count as one file;
    // under the others they stay two.
    return nativePathRules() == PathRules::Windows ? path.toCaseFolded() : path;
}

// The launcher's own files, which lie in game folders without being listed: its manifest and
// signature at the top, and every name OwnNames::isOwnPath gives it.
bool isLauncherOwn(const QString &path)
{
    // Without a slash lastIndexOf() gives -1, so a top-level name splits into an empty folder and
    // the whole name, while "data/a.txt" gives "data/" and "a.txt".
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString dir = path.left(slash + 1);
    const QString file = path.mid(slash + 1);
    if (dir.isEmpty() && (file.compare(OwnNames::manifest(), Qt::CaseInsensitive) == 0
                          || file.compare(OwnNames::signature(), Qt::CaseInsensitive) == 0))
        return true;
    // Windows rules apply whatever system this runs on, because the check answers for a launcher
    // on Windows.
    return OwnNames::isOwnPath(dir, file, PathRules::Windows);
}

const QString OwnNameNote = QStringLiteral("one of the launcher's own names, which it never fetches; the launcher skips it");
const QString FolderNote = QStringLiteral("is a folder; the launcher puts the file in its place only while the folder "
                                          "is empty, and otherwise stops its update with this file's name");
const QString SpecialFileNote = QStringLiteral("is not a regular file (a FIFO, device or socket); the launcher never reads "
                                               "it and fetches the file in its place");

}

QString FolderDifference::kindName(Kind kind)
{
    switch (kind) {
    case Missing: return QStringLiteral("missing");
    case Differs: return QStringLiteral("differs");
    case Unreadable: return QStringLiteral("unreadable");
    case Skipped: return QStringLiteral("skipped");
    case Extra: return QStringLiteral("extra");
    case BlockMap: return QStringLiteral("blockmap");
    }
    return QString();
}

bool FolderCheck::matches() const
{
    // An empty list gives true, also when the manifest could not be read, so the answer means
    // something only together with manifestRead.
    return std::none_of(differences.begin(), differences.end(), [](const FolderDifference &d) {
        return d.kind == FolderDifference::Missing || d.kind == FolderDifference::Differs
            || d.kind == FolderDifference::Unreadable || d.kind == FolderDifference::BlockMap;
    });
}

FolderCheck checkGameFolder(const QString &root, const QString &manifestPath, const DigestProgressFn &progress)
{
    FolderCheck result;
    Manifest doc;
    if (!loadManifest(manifestPath, &doc))
        return result;
    result.manifestRead = true;

    // Posix rules keep the entries that only Windows refuses, so they can be named; what even
    // those rules drop leaves the game folder on any system and can only be counted.
    int outside = 0;

    const QDir dir(root);
    // hashPaths and hashSizes run in parallel, and hashIndex maps a path to its position in both.
    // That position is also its position in the digests later.
    QStringList hashPaths;
    QList<qint64> hashSizes;
    QHash<QString, int> hashIndex;
    // Returns the queue position of the file this decision needs digested, adding it on first use.
    // If three entries need the same file, it is read once and all three rows carry the same
    // index.
    auto digestOf = [&](const ListedFile::Decision &decision) {
        auto it = hashIndex.constFind(decision.digested);
        if (it == hashIndex.constEnd()) {
            it = hashIndex.insert(decision.digested, hashPaths.size());
            hashPaths.append(decision.digested);
            hashSizes.append(decision.digestedSize);
        }
        return it.value();
    };

    using D = FolderDifference;
    QList<Row> rows;
    // Rows settled at once leave out the last two arguments; their digest stays -1 and the second
    // pass copies them unchanged.
    auto add = [&rows](D::Kind kind, const QString &path, const QString &note, int digest = -1,
                       const ManifestFile &m = ManifestFile()) {
        rows.append(Row{{kind, path, note}, digest, m.md5, m.sha256, m});
    };
    QSet<QString> listed;
    for (const ManifestFile &m : doc.entries) {
        const QString path = m.dir + m.file;
        if (ListedFile::placeOf(m, PathRules::Posix) == ListedFile::Place::Outside) {
            ++outside;
            continue;
        }
        if (listed.contains(pathKey(path)))
            continue; // listed twice: the launcher would fetch it twice, but it is one file
        // Recorded before the Windows checks, so that a file on disk under a skipped entry's name
        // is not reported a second time as extra.
        listed.insert(pathKey(path));
        const ListedFile::Place place = ListedFile::placeOf(m, PathRules::Windows);
        if (place == ListedFile::Place::Outside) {
            add(D::Skipped, path, QStringLiteral("not a valid name on Windows; the launcher skips it"));
            continue;
        }
        if (place == ListedFile::Place::OwnName) {
            add(D::Skipped, path, OwnNameNote);
            continue;
        }
        // Entries skipped below for lack of an md5 are included in this count; those turned away
        // above are not.
        ++result.listed;
        const ListedFile::Decision decision = ListedFile::decide(m, dir.path());
        switch (decision.action) {
        case ListedFile::Action::Skip:
            add(D::Skipped, path, QStringLiteral("the manifest gives no md5, so the launcher never compares this file"));
            break;
        case ListedFile::Action::Fetch: add(D::Missing, path, QString()); break;
        case ListedFile::Action::Replace:
        case ListedFile::Action::Blocked:
            add(D::Unreadable, path, QFileInfo(dir.filePath(path)).isDir() ? FolderNote : SpecialFileNote);
            break;
        // Differs is only an assumption here: the row goes away if the digests turn out to match
        // and no block map problem is found.
        case ListedFile::Action::FetchIfChanged: add(D::Differs, path, QString(), digestOf(decision), m); break;
        case ListedFile::Action::FetchIfNotSame:
            // The launcher fetches its new image only when it is not already running it.
            add(D::Missing, path, QStringLiteral("and \"%1\" is not the published launcher").arg(OwnNames::currentImage()),
                digestOf(decision), m);
            break;
        }
    }
    // One row stands for all of these entries, with an empty path and the count in its note.
    if (outside > 0)
        add(D::Skipped, QString(),
            QStringLiteral("%1 entries name paths outside the game folder (\"..\", absolute paths, "
                           "drive letters or empty names); every launcher skips them").arg(outside));

    const QList<FileDigests> digests = digestFiles(hashPaths, hashSizes, progress);
    static const QRegularExpression wellFormedMd5(QStringLiteral("^[0-9a-fA-F]{32}$"));
    static const QRegularExpression wellFormedSha256(QStringLiteral("^[0-9a-fA-F]{64}$"));
    for (Row &row : rows) {
        if (row.digest >= 0) {
            const FileDigests &digest = digests.at(row.digest);
            const bool md5Matches = sameDigest(digest.md5, row.md5);
            // An entry without a sha256 is judged by its md5 alone.
            const bool sha256Matches = row.sha256.isEmpty() || sameDigest(digest.sha256, row.sha256);
            if (md5Matches && sha256Matches) {
                // Only rows queued as Differs go on to the block map; a matching row queued as
                // Missing is simply dropped.
                if (row.entry.blockMap.isEmpty() || row.difference.kind != D::Differs)
                    continue;
                const QString problem = blockMapProblem(dir.filePath(row.difference.path), row.entry);
                if (problem.isEmpty())
                    continue;
                row.difference.kind = D::BlockMap;
                row.difference.note = problem;
                result.differences.append(row.difference);
                continue;
            }
            // This test must come first: an unreadable file has empty digests, and the later
            // branches would blame the manifest or say nothing. If no branch applies, as with a
            // well-formed md5 that differs, the row keeps the note it was given.
            if (row.difference.kind == D::Differs && digest.isEmpty()) {
                row.difference.kind = D::Unreadable;
                row.difference.note = QStringLiteral("cannot be read; the launcher leaves it as it is");
            } else if (!wellFormedMd5.match(row.md5).hasMatch()) {
                // The md5 matches in this branch and the next, so the sha256 is what failed: one
                // of 63 digits gets this note, a well-formed one that differs gets the next.
                row.difference.note = QStringLiteral("the manifest's md5 is not 32 hexadecimal digits, so it never matches");
            } else if (md5Matches && !wellFormedSha256.match(row.sha256).hasMatch()) {
                row.difference.note = QStringLiteral("the manifest's sha256 is not 64 hexadecimal digits, so it never matches");
            } else if (md5Matches) {
                row.difference.note = QStringLiteral("the md5 matches but the sha256 does not; a launcher keeps the "
                                                     "file it has, and refuses any copy it downloads");
            }
        }
        // Reached by rows settled in the first pass and by digest mismatches; matching rows have
        // left the loop body by now.
        result.differences.append(row.difference);
    }

    // The launcher's own files are in every game folder and in no manifest.
    QList<D> extra;
    for (const ScannedFile &f : scanPublishFolder(root, manifestPath).files) {
        if (!listed.contains(pathKey(f.path)) && !isLauncherOwn(f.path))
            extra.append({D::Extra, f.path, QString()});
    }
    // Sorted apart from the rows above, which must stay in manifest order; comparing by code point
    // keeps the result independent of the order of the scan.
    std::sort(extra.begin(), extra.end(), [](const D &a, const D &b) { return codePointLess(a.path, b.path); });
    result.differences += extra;
    return result;
}
