/*
 * Works out which files of an earlier release are gone from the new one, so that the new manifest
 * can list them as retired. retiredSince parses the old manifest twice: parseManifest yields its
 * ordinary files, and retiredEntries walks the same bytes for entries that were already retired.
 * Both go through one filter that drops current files, repeats and paths that retirable rejects.
 */
#include "core/publish/retiredfiles.h"

#include "core/ownnames.h"
#include "core/manifest/manifest.h"
#include "core/manifest/safepath.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

namespace {

// Lower case only: a digest in capitals, like an empty one, keeps its entry off the list.
bool isMd5(const QString &text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    return hex.match(text).hasMatch();
}

QString attribute(const QXmlStreamAttributes &attributes, QLatin1String name)
{
    for (const QXmlStreamAttribute &a : attributes) {
        if (a.qualifiedName() == name)
            return a.value().toString();
    }
    return QString();
}

bool retirable(const QString &path, const QString &md5)
{
    // Without a slash lastIndexOf gives -1, so dir is empty and file is the whole path;
    // "data/a.pak" splits into "data/" and "a.pak".
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString dir = path.left(slash + 1), file = path.mid(slash + 1);
    return isMd5(md5) && isSafeGamePath(path, PathRules::Windows)
           && !OwnNames::isOwnPath(dir, file, PathRules::Windows)
           && !(dir.isEmpty() && file.compare(OwnNames::newImage(), Qt::CaseInsensitive) == 0);
}

}

QList<RetiredFile> retiredEntries(const QByteArray &manifest)
{
    // The same walk as the launcher's: an element with children is a folder, and only
    // "FolderProperties" adds its name; a "RetiredFile" counts when it ends without a child.
    struct Open { QString childPath; bool hasChild = false; bool retired = false; RetiredFile file; };
    QList<RetiredFile> out;
    QXmlStreamReader reader(manifest);
    reader.setNamespaceProcessing(false);
    // The bottom entry stands for the document itself, so last() is valid even outside the
    // outermost element. It also accounts for the + 1 in the depth limit.
    QList<Open> open{Open()};
    while (!reader.atEnd() && open.size() <= MaxManifestDepth + 1) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            open.last().hasChild = true;
            Open e;
            e.childPath = open.last().childPath;
            const QXmlStreamAttributes a = reader.attributes();
            // A folder "sub" inside "data" gives its children the path "data/sub/"; the name "."
            // adds nothing.
            if (reader.qualifiedName() == QLatin1String("FolderProperties")) {
                const QString name = attribute(a, QLatin1String("FolderName"));
                if (name != QLatin1String("."))
                    e.childPath += name + QLatin1Char('/');
            } else if (reader.qualifiedName() == QLatin1String("RetiredFile")) {
                e.retired = true;
                e.file = {e.childPath + attribute(a, QLatin1String("FileName")), attribute(a, QLatin1String("md5")),
                          manifestSize(attribute(a, QLatin1String("Size")))};
            }
            open.append(e);
            break;
        }
        // Whether an element had children is known only here, so a retired entry is held on the
        // stack until its end tag.
        case QXmlStreamReader::EndElement:
            if (open.last().retired && !open.last().hasChild)
                out.append(open.last().file);
            open.removeLast();
            break;
        case QXmlStreamReader::Characters:
            // Text counts as a child unless it is plain white space, such as indentation; a CDATA
            // section counts even when blank.
            if (reader.isCDATA() || !reader.text().trimmed().isEmpty())
                open.last().hasChild = true;
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            open.last().hasChild = true;
            break;
        default:
            break;
        }
    }
    // A syntax error anywhere discards the entries found before it as well.
    return reader.hasError() ? QList<RetiredFile>() : out;
}

RetiredList retiredSince(const QString &oldManifestPath, const QList<PublishedFile> &files)
{
    RetiredList result;
    QFile f(oldManifestPath);
    // The size is tested before reading, so an oversized file is not loaded into memory.
    if (f.size() > MaxManifestBytes || !f.open(QIODevice::ReadOnly))
        return result;
    const QByteArray bytes = f.readAll();
    Manifest old;
    if (!parseManifest(bytes, &old))
        return result;
    // From here on an empty list means that nothing was retired, not that the old manifest was
    // unusable.
    result.read = true;

    QSet<QString> current;
    for (const PublishedFile &p : files)
        current.insert(p.path.toCaseFolded());
    // Keyed by folded path and digest: "A.pak" and "a.pak" with one md5 make one entry, with two
    // md5s they make two.
    QSet<QString> taken;
    auto add = [&](const QString &path, const QString &md5, qint64 size) {
        const QString key = path.toCaseFolded();
        // A name may be listed with several digests: players may hold any of those versions.
        if (current.contains(key) || taken.contains(key + QLatin1Char(' ') + md5) || !retirable(path, md5))
            return;
        taken.insert(key + QLatin1Char(' ') + md5);
        result.files.append({path, md5, size});
    };
    // The old release's files go first, so when a retired entry repeats a path and digest, the
    // spelling and size given here are kept.
    for (const ManifestFile &m : old.entries)
        add(m.dir + m.file, m.md5, m.size);
    // Files retired before stay listed, for players who skipped that release.
    for (const RetiredFile &r : retiredEntries(bytes))
        add(r.path, r.md5, r.size);
    return result;
}
