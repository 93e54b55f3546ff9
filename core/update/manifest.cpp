#include "core/update/manifest.h"

#include <QFile>
#include <QXmlStreamReader>

namespace {

// The DOM parser would expand entities and recurse before anything could look at the tree, so
// the text is vetted by a streaming pass first, which stops at the first DTD token.
bool isAcceptableDocument(const QByteArray &content)
{
    if (content.size() > MaxManifestBytes)
        return false;
    QXmlStreamReader reader(content);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            return false;
        case QXmlStreamReader::StartElement:
            if (++depth > MaxManifestDepth)
                return false;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    return !reader.hasError();
}

void walk(const QDomNode &node, const QString &path, PathRules rules, QList<ManifestFile> &out)
{
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (!child.isElement())
            continue;
        const QDomElement e = child.toElement();
        if (e.hasChildNodes()) {
            QString sub = path;
            if (e.tagName() == QLatin1String("FolderProperties")) {
                const QString name = e.attribute(QStringLiteral("FolderName"));
                if (name != QLatin1String("."))
                    sub += name + QLatin1Char('/');
            }
            walk(e, sub, rules, out);
        } else if (e.tagName() == QLatin1String("FileProperties")) {
            ManifestFile f;
            f.dir = path;
            f.file = e.attribute(QStringLiteral("FileName"));
            f.md5 = e.attribute(QStringLiteral("md5"));
            const QString size = e.attribute(QStringLiteral("Size"));
            f.size = manifestSize(size);
            f.sizeKnown = f.size > 0 || size.trimmed() == QLatin1String("0");
            f.sha256 = e.attribute(QStringLiteral("sha256"));
            // A nameless folder makes the path absolute ("/x"): skipped here like any other
            // name that would leave the game folder.
            if (isSafeGamePath(f.dir + f.file, rules) && !isLauncherOwnImage(f.dir, f.file, rules))
                out.append(f);
        }
    }
}

}

bool isLauncherOwnImage(const QString &dir, const QString &file, PathRules rules)
{
    if (!dir.isEmpty())
        return false;
    const Qt::CaseSensitivity cs = rules == PathRules::Windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
    return file.compare(QLatin1String("Pellwick.exe"), cs) == 0 || file.compare(QLatin1String("Pellwick_old.exe"), cs) == 0;
}

bool parseManifest(const QByteArray &content, QDomDocument *doc)
{
    *doc = QDomDocument();
    if (!isAcceptableDocument(content))
        return false;
    if (doc->setContent(content))
        return true;
    *doc = QDomDocument();
    return false;
}

bool loadManifest(const QString &path, QDomDocument *doc)
{
    *doc = QDomDocument();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > MaxManifestBytes)
        return false;
    // Read one byte past the cap: a file that grew after the size check is still refused.
    const QByteArray content = f.read(MaxManifestBytes + 1);
    return parseManifest(content, doc);
}

qint32 manifestSize(const QString &value)
{
    bool ok = false;
    const int size = value.toInt(&ok, 10);
    // A negative size would only pull the download total below zero.
    return ok && size > 0 ? size : 0;
}

QList<ManifestFile> CheckFolder(const QDomNode &node, const QString &path, PathRules rules)
{
    QList<ManifestFile> files;
    walk(node, path, rules, files);
    return files;
}
