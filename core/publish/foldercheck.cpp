#include "core/publish/foldercheck.h"

#include "core/publish/folderscan.h"
#include "core/update/manifest.h"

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
    FolderDifference difference;
    int digest = -1;  // index into the digested paths; -1: decided already
    QString md5;      // what the digest must equal
};

// Paths as the file system of this machine tells them apart.
QString pathKey(const QString &path)
{
    return nativePathRules() == PathRules::Windows ? path.toCaseFolded() : path;
}

int fileElementCount(const Manifest &doc)
{
    return doc.entries.size();
}

}

QString FolderDifference::kindName(Kind kind)
{
    switch (kind) {
    case Missing: return QStringLiteral("missing");
    case Differs: return QStringLiteral("differs");
    case Unreadable: return QStringLiteral("unreadable");
    case Skipped: return QStringLiteral("skipped");
    case Extra: return QStringLiteral("extra");
    }
    return QString();
}

bool FolderCheck::matches() const
{
    return std::none_of(differences.begin(), differences.end(), [](const FolderDifference &d) {
        return d.kind == FolderDifference::Missing || d.kind == FolderDifference::Differs
            || d.kind == FolderDifference::Unreadable;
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
    const QList<ManifestFile> entries = CheckFolder(doc, QString(), PathRules::Posix);
    const int outside = fileElementCount(doc) - entries.size();

    const QDir dir(root);
    QStringList hashPaths;
    QList<qint64> hashSizes;
    QHash<QString, int> hashIndex;
    auto digestOf = [&](const QString &local) {
        auto it = hashIndex.constFind(local);
        if (it == hashIndex.constEnd()) {
            it = hashIndex.insert(local, hashPaths.size());
            hashPaths.append(local);
            hashSizes.append(QFileInfo(local).size());
        }
        return it.value();
    };

    using D = FolderDifference;
    QList<Row> rows;
    auto add = [&rows](D::Kind kind, const QString &path, const QString &note, int digest = -1,
                       const QString &md5 = QString()) { rows.append(Row{{kind, path, note}, digest, md5}); };
    QSet<QString> listed;
    for (const ManifestFile &m : entries) {
        const QString path = m.dir + m.file;
        if (listed.contains(pathKey(path)))
            continue; // listed twice: the launcher would fetch it twice, but it is one file
        listed.insert(pathKey(path));
        if (!isSafeGamePath(path, PathRules::Windows)) {
            add(D::Skipped, path, QStringLiteral("not a valid name on Windows; the launcher skips it"));
            continue;
        }
        ++result.listed;
        const QString local = dir.filePath(path);
        if (QFileInfo::exists(local)) {
            if (m.md5.isEmpty())
                add(D::Skipped, path, QStringLiteral("the manifest gives no md5, so the launcher never compares this file"));
            else
                add(D::Differs, path, QString(), digestOf(local), m.md5);
        } else if (m.isLauncherImage()) {
            // The launcher fetches its new image only when it is not already running it.
            add(D::Missing, path, QStringLiteral("and \"Pellwick.exe\" is not the published launcher"),
                digestOf(dir.filePath(QStringLiteral("Pellwick.exe"))), m.md5);
        } else {
            add(D::Missing, path, QString());
        }
    }
    if (outside > 0)
        add(D::Skipped, QString(),
            QStringLiteral("%1 entries name paths outside the game folder (\"..\", absolute paths, "
                           "drive letters or empty names); every launcher skips them").arg(outside));

    const QStringList digests = digestFiles(hashPaths, hashSizes, progress);
    static const QRegularExpression wellFormed(QStringLiteral("^[0-9a-f]{32}$"));
    for (Row &row : rows) {
        if (row.digest >= 0) {
            const QString digest = digests.at(row.digest);
            if (digest == row.md5)
                continue;
            if (row.difference.kind == D::Differs && digest.isEmpty()) {
                row.difference.kind = D::Unreadable;
                row.difference.note = QStringLiteral("cannot be read, or is a folder; the launcher leaves it as it is");
            } else if (!wellFormed.match(row.md5).hasMatch()) {
                row.difference.note = QStringLiteral("the manifest's md5 is not 32 lower-case hexadecimal digits, so it never matches");
            }
        }
        result.differences.append(row.difference);
    }

    // The launcher's own files at the top are in every game folder and in no manifest.
    static const QStringList launcherOwn = {QStringLiteral("version.xml"), QStringLiteral("Pellwick.exe"),
                                            QStringLiteral("Pellwick_old.exe"), QStringLiteral(".pellwick-digests")};
    QList<D> extra;
    for (const ScannedFile &f : scanPublishFolder(root, manifestPath).files) {
        if (!listed.contains(pathKey(f.path)) && !launcherOwn.contains(f.path, Qt::CaseInsensitive))
            extra.append({D::Extra, f.path, QString()});
    }
    std::sort(extra.begin(), extra.end(), [](const D &a, const D &b) { return codePointLess(a.path, b.path); });
    result.differences += extra;
    return result;
}
