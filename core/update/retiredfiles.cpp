/*
 * Picks from a manifest the dropped files that may be deleted, then deletes those whose content on
 * disk still matches. retiredFiles() judges the entries by the manifest alone;
 * removeRetiredFiles() takes its result and checks each entry against the disk.
 */
#include "core/update/retiredfiles.h"

#include "core/ownnames.h"
#include "core/update/filedigest.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

bool isDigest(const QString &md5)
{
    // Upper-case digits are refused because the digest is later compared case-sensitively with a
    // lower-case one.
    return md5.size() == 32 && std::all_of(md5.cbegin(), md5.cend(), [](QChar c) {
               return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
           });
}

// Whether any component of relative below root is a link (or, on Windows, a junction, which Qt
// reports as one): what it leads to is not the game folder's to delete.
bool throughLink(const QString &root, const QString &relative)
{
    // Root itself is not tested; for "a/b.pak" the checks are root/a, then root/a/b.pak.
    QString path = root;
    const QStringList parts = relative.split(QLatin1Char('/'), QString::SkipEmptyParts);
    for (const QString &part : parts) {
        path += QLatin1Char('/') + part;
        if (QFileInfo(path).isSymLink())
            return true;
    }
    return false;
}

}

QList<ManifestFile> retiredFiles(const Manifest &manifest, PathRules rules)
{
    // Wrapped in a manifest of their own, the retired entries pass through the same path filter as
    // current files.
    Manifest retired;
    retired.entries = manifest.retired;
    const QList<ManifestFile> current = CheckFolder(manifest, QString(), rules);
    QSet<QString> listed;
    // Under Windows rules "Data/A.pak" and "data/a.pak" are one file, so keys are folded to keep a
    // current file from being deleted.
    for (const ManifestFile &f : current)
        listed.insert(rules == PathRules::Windows ? (f.dir + f.file).toLower() : f.dir + f.file);
    QList<ManifestFile> out;
    for (const ManifestFile &f : CheckFolder(retired, QString(), rules)) {
        const QString key = rules == PathRules::Windows ? (f.dir + f.file).toLower() : f.dir + f.file;
        if (f.isLauncherImage() || !f.sizeKnown || !isDigest(f.md5) || listed.contains(key))
            continue;
        out.append(f);
    }
    return out;
}

QStringList removeRetiredFiles(const QString &root, const QList<ManifestFile> &retired,
                               const std::atomic<bool> *cancelled)
{
    QStringList removed;
    for (const ManifestFile &f : retired) {
        if (cancelled && *cancelled)
            break;
        const QString relative = f.dir + f.file;
        const QString path = root + QLatin1Char('/') + relative;
        const QFileInfo info(path);
        if (!info.exists() || throughLink(root, relative) || !info.isFile() || info.size() != f.size)
            continue;
        // A cancelled or failed read gives an empty digest, which never equals the 32 digits
        // retiredFiles() insists on, so the file stays.
        if (FileMd5(path, cancelled) != f.md5)
            continue; // the player's own file of that name, or one changed since
        if (QFile::remove(path)) {
            qDebug().noquote() << "Updater::Retired" << relative;
            removed.append(relative);
        } else {
            qDebug().noquote() << "Updater::RetiredKept" << relative << "could not be removed";
        }
    }
    return removed;
}
