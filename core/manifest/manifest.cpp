#include "core/manifest/manifest.h"

#include "core/manifest/markupguard.h"

#include <QBuffer>
#include <QFile>
#include <QXmlStreamReader>

#include <vector>

namespace {

// An open element of the walk.
struct Open
{
    QString childPath;   // the folder its children lie in
    bool hasChild = false;
    bool isFile = false; // a "FileProperties", listed if it ends without children
    bool isRetired = false; // a "RetiredFile", kept if it ends without children
    ManifestFile file;
};

QString attribute(const QXmlStreamAttributes &attributes, QLatin1String name)
{
    // Names are compared whole: without namespace processing a prefix is part of the name.
    for (const QXmlStreamAttribute &a : attributes) {
        if (a.qualifiedName() == name)
            return a.value().toString();
    }
    return QString();
}

bool walk(QXmlStreamReader &reader, QList<ManifestFile> &out, QList<ManifestFile> &retired)
{
    // Prefixes stay part of the names, as the walk has always matched them; resolving them
    // would also cost a search of every declaration in scope per name.
    reader.setNamespaceProcessing(false);
    std::vector<Open> open;
    open.reserve(MaxManifestDepth + 1);
    open.push_back(Open()); // the document itself
    // The characters of every listed path so far; a small manifest may still list one file
    // at the deepest allowed path.
    qint64 pathCharacters = 0;
    constexpr qint64 PathSlack = qint64(MaxManifestPath) * MaxManifestPathsPerCharacter;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            return false;
        case QXmlStreamReader::StartElement: {
            if (int(open.size()) > MaxManifestDepth)
                return false;
            const QXmlStreamAttributes attributes = reader.attributes();
            if (attributes.size() > MaxManifestAttributes)
                return false;
            Open &parent = open.back();
            parent.hasChild = true;
            Open e;
            e.childPath = parent.childPath;
            const auto tag = reader.qualifiedName();
            if (tag == QLatin1String("FolderProperties")) {
                const QString name = attribute(attributes, QLatin1String("FolderName"));
                if (name != QLatin1String(".")) {
                    if (parent.childPath.size() + name.size() + 1 > MaxManifestPath)
                        return false;
                    e.childPath += name + QLatin1Char('/');
                }
            } else if (tag == QLatin1String("FileProperties") || tag == QLatin1String("RetiredFile")) {
                e.isFile = tag == QLatin1String("FileProperties");
                e.isRetired = !e.isFile;
                e.file.dir = parent.childPath; // shared by all files of the folder, not copied
                e.file.file = attribute(attributes, QLatin1String("FileName"));
                if (e.file.dir.size() + e.file.file.size() > MaxManifestPath)
                    return false;
                e.file.md5 = attribute(attributes, QLatin1String("md5"));
                e.file.size = manifestSize(attribute(attributes, QLatin1String("Size")), &e.file.sizeKnown);
                e.file.sha256 = attribute(attributes, QLatin1String("sha256"));
                parseBlockMapAttribute(attribute(attributes, QLatin1String("blockmap")), &e.file.blockMap,
                                       &e.file.blockMapSha256);
            }
            open.push_back(std::move(e));
            break;
        }
        case QXmlStreamReader::EndElement:
            if ((open.back().isFile || open.back().isRetired) && !open.back().hasChild) {
                // Retired entries are held as long as listed ones, so they count against the bound too.
                const ManifestFile &f = open.back().file;
                pathCharacters += f.dir.size() + f.file.size();
                if (pathCharacters > reader.characterOffset() * MaxManifestPathsPerCharacter + PathSlack)
                    return false;
                (open.back().isFile ? out : retired).append(std::move(open.back().file));
            }
            open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            // White space is no content, in Qt's wider sense of it (a no-break space too).
            if (reader.isCDATA() || !reader.text().trimmed().isEmpty())
                open.back().hasChild = true;
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            open.back().hasChild = true;
            break;
        default:
            break;
        }
    }
    return !reader.hasError();
}

}

bool readManifest(QIODevice *device, Manifest *manifest)
{
    *manifest = Manifest();
    GuardedDevice guarded(device, MaxManifestBytes, MaxManifestAttributes);
    QXmlStreamReader reader(&guarded);
    if (walk(reader, manifest->entries, manifest->retired) && !guarded.refused())
        return true;
    *manifest = Manifest();
    return false;
}

bool parseManifest(const QByteArray &content, Manifest *manifest)
{
    if (content.size() > MaxManifestBytes) {
        *manifest = Manifest();
        return false;
    }
    QBuffer buffer;
    buffer.setData(content);
    buffer.open(QIODevice::ReadOnly);
    return readManifest(&buffer, manifest);
}

bool loadManifest(const QString &path, Manifest *manifest)
{
    *manifest = Manifest();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > MaxManifestBytes)
        return false;
    return readManifest(&f, manifest);
}

qint64 manifestSize(const QString &value, bool *known)
{
    bool ok = false;
    const qint64 size = value.toLongLong(&ok, 10);
    // A negative size would only pull the download total below zero.
    ok = ok && size >= 0;
    if (known)
        *known = ok;
    return ok ? size : 0;
}

bool parseBlockMapAttribute(const QString &value, QString *name, QString *sha256)
{
    name->clear();
    sha256->clear();
    constexpr int HexDigits = 64;
    if (value.size() < HexDigits + 2 || value.at(HexDigits) != QLatin1Char(' '))
        return false;
    for (int i = 0; i < HexDigits; ++i) {
        const QChar c = value.at(i);
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    const QString file = value.mid(HexDigits + 1);
    if (file == QLatin1String(".") || file == QLatin1String("..") || file.contains(QLatin1Char('/'))
        || file.contains(QLatin1Char('\\')) || file.trimmed() != file)
        return false;
    *name = file;
    *sha256 = value.left(HexDigits);
    return true;
}

QString blockMapAttribute(const QString &name, const QString &sha256)
{
    return sha256 + QLatin1Char(' ') + name;
}

QList<ManifestFile> CheckFolder(const Manifest &manifest, const QString &path, PathRules rules)
{
    QList<ManifestFile> files;
    for (ManifestFile f : manifest.entries) {
        // Judged before the prefix, which is the caller's and not the manifest's.
        if (OwnNames::isOwnPath(f.dir, f.file, rules))
            continue;
        if (!path.isEmpty())
            f.dir.prepend(path);
        // A nameless folder makes the path absolute ("/x"): skipped here like any other name
        // that would leave the game folder.
        if (isSafeGamePath(f.dir + f.file, rules))
            files.append(f);
    }
    return files;
}
