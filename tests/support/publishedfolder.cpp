#include "support/publishedfolder.h"

#include <QCryptographicHash>
#include <QStringList>
#include <QUrl>

QString md5Hex(const QByteArray &content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
}

namespace {

QString escaped(const QString &s)
{
    return s.toHtmlEscaped();
}

// Writes the files below folderPath as nested FolderProperties elements.
void writeFolder(const PublishedFolder &pf, const QString &prefix, int depth, QString *out)
{
    const QString indent(depth * 2, QLatin1Char(' '));
    QStringList subfolders;
    for (auto it = pf.files.cbegin(); it != pf.files.cend(); ++it) {
        if (!it.key().startsWith(prefix))
            continue;
        const QString rest = it.key().mid(prefix.size());
        const int slash = rest.indexOf(QLatin1Char('/'));
        if (slash >= 0) {
            const QString sub = rest.left(slash);
            if (!subfolders.contains(sub))
                subfolders << sub;
            continue;
        }
        const QString md5 = pf.digestOverride.value(it.key(), md5Hex(it.value()));
        *out += indent + QStringLiteral("<FileProperties FileName=\"%1\" md5=\"%2\" Size=\"%3\"/>\n")
                             .arg(escaped(rest), md5)
                             .arg(it.value().size());
    }
    for (const QString &sub : subfolders) {
        *out += indent + QStringLiteral("<FolderProperties FolderName=\"%1\">\n").arg(escaped(sub));
        writeFolder(pf, prefix + sub + QLatin1Char('/'), depth + 1, out);
        *out += indent + QStringLiteral("</FolderProperties>\n");
    }
}

}

QByteArray PublishedFolder::manifest() const
{
    if (!manifestOverride.isEmpty())
        return manifestOverride;
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FolderProperties FolderName=\".\">\n");
    writeFolder(*this, QString(), 1, &xml);
    xml += QStringLiteral("</FolderProperties>\n");
    return xml.toUtf8();
}

HttpTestServer::Response PublishedFolder::serve(const HttpTestServer::Request &request) const
{
    const QString path = QUrl::fromPercentEncoding(request.path);
    const QString prefix = QStringLiteral("/zeph2/");
    if (!path.startsWith(prefix))
        return HttpTestServer::Response::error(404, "Not Found", "<html>not found</html>");
    const QString name = path.mid(prefix.size());
    if (name == QLatin1String("version.xml"))
        return HttpTestServer::Response::ok(manifest());
    if (files.contains(name))
        return HttpTestServer::Response::ok(files.value(name));
    return HttpTestServer::Response::error(404, "Not Found", "<html>not found</html>");
}
