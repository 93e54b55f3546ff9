/*
 * Turns a folder into a release manifest and reads it back with the launcher's parser before
 * returning it. publishFolder runs the steps in order: scan, digests, block maps, sorting, XML,
 * read-back; problems found at a step end the run before the next one. Block maps must precede the
 * XML, because writeBlockMap fills fields of PublishedFile that manifestXml writes out. The
 * manifest is returned as bytes, while the block maps are written to disk beside their files.
 */
#include "core/publish/manifestwriter.h"

#include "core/blocks/blockmap.h"
#include "core/manifest/manifest.h"
#include "core/platform/digest.h"

#include <QDir>
#include <QSaveFile>
#include <QHash>
#include <QStringList>
#include <QXmlStreamWriter>

#include <algorithm>
#include <vector>

namespace {

const QString FolderTag = QStringLiteral("FolderProperties");
const QString FileTag = QStringLiteral("FileProperties");
const QString RetiredTag = QStringLiteral("RetiredFile");

// Depth-first order in which every folder's element is opened once: at the first component
// where two paths part, a file comes before a sub-folder, and names go by code point.
bool manifestOrder(const QStringList &a, const QStringList &b)
{
    // The loop needs no bound: it ends at the first differing component or where a path ends, and
    // equal paths give false, as a strict ordering must. For "data/z.bin" and "data/a/x.bin", i =
    // 0 is the same folder in both; at i = 1 only the first is a file, so "data/z.bin" goes first.
    for (int i = 0;; ++i) {
        const bool aFile = i == a.size() - 1;
        const bool bFile = i == b.size() - 1;
        if (aFile != bFile)
            return aFile;
        if (a.at(i) != b.at(i))
            return codePointLess(a.at(i), b.at(i));
        if (aFile)
            return false;
    }
}

void sortForManifest(QList<PublishedFile> &files)
{
    std::stable_sort(files.begin(), files.end(), [](const PublishedFile &a, const PublishedFile &b) {
        return manifestOrder(a.path.split(QLatin1Char('/')), b.path.split(QLatin1Char('/')));
    });
}

}

QByteArray manifestXml(const QList<PublishedFile> &unsorted, const QString &mirrorListSha256,
                       const QList<RetiredFile> &retired)
{
    // One walk over both kinds of entry, so that a folder's element is opened once for all of
    // them; retired entries sort after the files of their folder.
    struct Item
    {
        QStringList components;
        // Exactly one of the two pointers is set; it points into the caller's list, which outlives
        // items.
        const PublishedFile *file = nullptr;
        const RetiredFile *retired = nullptr;
    };
    std::vector<Item> items;
    for (const PublishedFile &f : unsorted)
        items.push_back({f.path.split(QLatin1Char('/')), &f, nullptr});
    for (const RetiredFile &r : retired)
        items.push_back({r.path.split(QLatin1Char('/')), nullptr, &r});
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        // By manifestOrder alone, a retired "data/a.bin" would come before a published
        // "data/z.bin". Within one folder the kind therefore decides first, and z.bin goes ahead.
        // Sub-folders still follow both kinds, since manifestOrder puts a folder's own entries
        // before deeper ones.
        const int depth = a.components.size();
        if (depth == b.components.size() && bool(a.retired) != bool(b.retired)
            && a.components.mid(0, depth - 1) == b.components.mid(0, depth - 1))
            return !a.retired;
        return manifestOrder(a.components, b.components);
    });

    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(2);
    w.writeStartDocument();
    w.writeStartElement(FolderTag);
    w.writeAttribute(QStringLiteral("FolderName"), QStringLiteral("."));
    if (!mirrorListSha256.isEmpty())
        w.writeAttribute(QStringLiteral("mirrors"), mirrorListSha256);

    QStringList open; // folders whose elements are open below the outermost one
    for (const Item &item : items) {
        QStringList folders = item.components;
        const QString name = folders.takeLast();
        // Folders shared with the previous entry stay open. With "data/maps" open and
        // "data/sounds/a.ogg" next, common is 1: the element of maps is closed, that of sounds is
        // opened and data is left alone. This relies on the sort keeping all entries of a folder
        // together.
        int common = 0;
        while (common < open.size() && common < folders.size() && open.at(common) == folders.at(common))
            ++common;
        for (; open.size() > common; open.removeLast())
            w.writeEndElement();
        for (; open.size() < folders.size(); open.append(folders.at(open.size()))) {
            w.writeStartElement(FolderTag);
            w.writeAttribute(QStringLiteral("FolderName"), folders.at(open.size()));
        }
        if (item.retired) {
            w.writeEmptyElement(RetiredTag);
            w.writeAttribute(QStringLiteral("FileName"), name);
            w.writeAttribute(QStringLiteral("md5"), item.retired->md5);
            w.writeAttribute(QStringLiteral("Size"), QString::number(item.retired->size));
            continue;
        }
        const PublishedFile &f = *item.file;
        w.writeEmptyElement(FileTag);
        w.writeAttribute(QStringLiteral("FileName"), name);
        w.writeAttribute(QStringLiteral("md5"), f.md5);
        w.writeAttribute(QStringLiteral("Size"), QString::number(f.size));
        if (!f.sha256.isEmpty())
            w.writeAttribute(QStringLiteral("sha256"), f.sha256);
        if (!f.blockMap.isEmpty())
            w.writeAttribute(QStringLiteral("blockmap"), blockMapAttribute(f.blockMap, f.blockMapSha256));
    }
    // Closes whatever is still open, the outermost element included.
    w.writeEndDocument();
    return xml;
}

QString verifyManifest(const QByteArray &xml, const QList<PublishedFile> &files)
{
    Manifest doc;
    if (!parseManifest(xml, &doc))
        return QStringLiteral("the launcher would refuse the whole manifest (larger than %1 MiB, "
                              "folders nested more than %2 deep, or a path longer than %3 characters)")
            .arg(MaxManifestBytes / (1024 * 1024))
            .arg(MaxManifestDepth - 2) // the outermost element and the file take one level each
            .arg(MaxManifestPath);

    QHash<QString, const PublishedFile *> expected;
    for (const PublishedFile &f : files)
        expected.insert(f.path, &f);
    const QList<ManifestFile> read = CheckFolder(doc, QString(), PathRules::Windows);
    for (const ManifestFile &m : read) {
        const QString path = m.dir + m.file;
        // take removes the entry, so a path read back twice fails the second time, and what
        // remains after the loop was not read back at all.
        const PublishedFile *f = expected.take(path);
        if (!f)
            return QStringLiteral("\"%1\" would be read back although it was not written").arg(path);
        // The expected size goes through manifestSize too, since the launcher does not read a size
        // beyond the signed 32-bit range as it stands.
        if (m.md5 != f->md5 || m.sha256 != f->sha256 || m.size != manifestSize(QString::number(f->size))
            || m.blockMap != f->blockMap || m.blockMapSha256 != f->blockMapSha256)
            return QStringLiteral("\"%1\" would be read back with another digest or size").arg(path);
    }
    if (!expected.isEmpty())
        return QStringLiteral("\"%1\" would not be read back").arg(expected.begin().key());
    return QString();
}

namespace {

// Writes the block map of the file at path beside it and names it in f; a problem otherwise.
// The map's own SHA-256 of the file must be the digest just taken: a file that changed in
// between would get a map of other bytes.
QString writeBlockMap(const QString &path, PublishedFile *f)
{
    BlockMap map;
    QString error;
    if (!makeBlockMap(path, &map, &error))
        return QStringLiteral("cannot be read for its block map");
    // toHex gives lower-case digits, the form sha256 is kept in. The check comes before any
    // writing, so a changed file leaves an earlier map in place.
    if (map.fileLength != f->size || QString::fromLatin1(map.fileSha256.toHex()) != f->sha256)
        return QStringLiteral("changed while it was being read; run again once nothing writes to the folder");
    const QByteArray bytes = map.encode();
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1) + BlockMapSuffix;
    // QSaveFile writes to a temporary file and replaces the target at commit, so a failed write
    // leaves an earlier map whole. The fields of f are set only after that, so f does not name a
    // map that was not written.
    QSaveFile out(path + BlockMapSuffix);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        return QStringLiteral("its block map cannot be written: %1").arg(out.errorString());
    f->blockMap = name;
    f->blockMapSha256 = QString::fromLatin1(Platform::sha256Of(bytes).toHex());
    return QString();
}

}

PublishResult publishFolder(const QString &root, const QString &excludedFile, const DigestProgressFn &progress,
                            const PublishOptions &options)
{
    PublishResult result;
    const FolderScan scan = scanPublishFolder(root, excludedFile);
    if (!scan.problems.isEmpty()) {
        result.problems = scan.problems;
        return result;
    }
    if (scan.files.isEmpty()) {
        // Every launcher refuses a manifest that lists no file, as it cannot be told from an
        // error page; publishing one would leave every player at "cannot reach the server".
        result.problems.append({QString(), QStringLiteral("the folder holds no file to publish; a manifest that "
                                                          "lists no file is refused by every launcher")});
        return result;
    }

    const QDir dir(root);
    // paths, sizes and scan.files share their indexes, and the digests are matched to them the
    // same way below.
    QStringList paths;
    QList<qint64> sizes;
    for (const ScannedFile &f : scan.files) {
        paths.append(dir.filePath(f.path));
        sizes.append(f.size);
    }
    const QList<FileDigests> digests = digestFiles(paths, sizes, progress);

    QList<PublishedFile> files;
    for (int i = 0; i < scan.files.size(); ++i) {
        const ScannedFile &f = scan.files.at(i);
        // Empty digests mark a file that could not be read. For the others the size is taken
        // again, since a file that grew or shrank after the scan would be listed with a size that
        // does not belong to its digests.
        if (digests.at(i).isEmpty())
            result.problems.append({f.path, QStringLiteral("cannot be read")});
        else if (publishedFileSize(paths.at(i)) != f.size)
            result.problems.append({f.path, QStringLiteral("changed while it was being read; run again once nothing writes to the folder")});
        else
            files.append({f.path, f.size, digests.at(i).md5, digests.at(i).sha256});
    }
    if (!result.problems.isEmpty())
        return result;

    for (PublishedFile &f : files) {
        // Empty files get no map even at a threshold of 0. With the default of 4194304, a file of
        // exactly that size gets one and a file of 4194303 bytes does not.
        if (options.blockMapThreshold < 0 || f.size == 0 || f.size < options.blockMapThreshold)
            continue;
        const QString problem = writeBlockMap(dir.filePath(f.path), &f);
        if (!problem.isEmpty())
            result.problems.append({f.path, problem});
    }
    if (!result.problems.isEmpty())
        return result;

    // manifestXml sorts its entries itself; this sort puts result.files in the same order.
    sortForManifest(files);
    const QByteArray xml = manifestXml(files, options.mirrorListSha256, options.retired);
    const QString mismatch = verifyManifest(xml, files);
    if (!mismatch.isEmpty()) {
        result.problems.append({QString(), mismatch});
        return result;
    }
    result.files = files;
    result.manifest = xml;
    return result;
}
