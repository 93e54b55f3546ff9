/*
 * Answers launcher requests from files held in memory. serve() maps a path below "/zeph2/" to the
 * manifest, a file or a block map, and gives 404 for the rest. The manifest is built from the same
 * file table at each request, so its digests and sizes follow the current contents unless an
 * override replaces them. File requests pass through rangeAnswer() when ranges are enabled.
 */
#include "support/publishedfolder.h"

#include <QCryptographicHash>
#include <QStringList>
#include <QUrl>

QString md5Hex(const QByteArray &content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
}

QString sha256Hex(const QByteArray &content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
}

// Drops the folders: "Data/a.pak" gives "a.pak.pellwick-blockmap". Without a slash, lastIndexOf()
// returns -1 and the whole name is kept.
QString PublishedFolder::blockMapName(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral(".pellwick-blockmap");
}

// Without a "bytes=" header the full content is sent with status 200. One range gives a plain 206
// body, several give a multipart body with the parts in the order asked, neither sorted nor
// merged.
HttpTestServer::Response rangeAnswer(const HttpTestServer::Request &request, const QByteArray &content)
{
    const QByteArray range = request.header("range");
    if (!range.startsWith("bytes="))
        return HttpTestServer::Response::ok(content);
    QList<QPair<qint64, qint64>> asked;
    for (const QByteArray &spec : range.mid(6).split(',')) {
        const QList<QByteArray> ends = spec.trimmed().split('-');
        const qint64 first = ends.value(0).toLongLong();
        // An open or overlong end is clamped to the last byte. For 100 bytes, "90-200" becomes 90
        // to 99, ten bytes, announced as "bytes 90-99/100".
        const qint64 last = ends.value(1).isEmpty() ? content.size() - 1
                                                    : qMin<qint64>(ends.value(1).toLongLong(), content.size() - 1);
        // Catches a start beyond the content: "100-" of 100 bytes gives 100 > 99. One such range
        // refuses the entire request, even when others could be met.
        if (first > last)
            return HttpTestServer::Response::error(416, "Range Not Satisfiable");
        asked.append({first, last});
    }
    const auto contentRange = [&content](qint64 first, qint64 last) -> QByteArray {
        return "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
            + QByteArray::number(content.size());
    };
    HttpTestServer::Response r;
    r.status = 206;
    r.reason = "Partial Content";
    if (asked.size() == 1) {
        const qint64 first = asked.first().first;
        const qint64 last = asked.first().second;
        r.body = content.mid(int(first), int(last - first + 1));
        r.headers.append({"Content-Range", contentRange(first, last)});
        return r;
    }
    // Several ranges: a multipart/byteranges answer, as nginx writes it.
    const QByteArray boundary = "00000000000000000007";
    for (const auto &a : asked) {
        r.body += "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Range: "
            + contentRange(a.first, a.second) + "\r\n\r\n" + content.mid(int(a.first), int(a.second - a.first + 1));
    }
    r.body += "\r\n--" + boundary + "--\r\n";
    r.headers.append({"Content-Type", "multipart/byteranges; boundary=" + boundary});
    return r;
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
        // What is left after the prefix decides the level. At the top "Data/a.pak" still has a
        // slash, so only "Data" is noted; the call with prefix "Data/" sees "a.pak" and writes the
        // file. Subfolders are collected once each and written after the files of their parent.
        const QString rest = it.key().mid(prefix.size());
        const int slash = rest.indexOf(QLatin1Char('/'));
        if (slash >= 0) {
            const QString sub = rest.left(slash);
            if (!subfolders.contains(sub))
                subfolders << sub;
            continue;
        }
        // An override lets a test announce a digest that the served bytes don't have.
        const QString md5 = pf.digestOverride.value(it.key(), md5Hex(it.value()));
        // A file with a map states its SHA-256 too, which the map is checked against.
        const QString blockMap = pf.blockMaps.contains(it.key())
            ? QStringLiteral(" sha256=\"%1\" blockmap=\"%2 %3\"")
                  .arg(sha256Hex(it.value()), sha256Hex(pf.blockMaps.value(it.key())),
                       escaped(PublishedFolder::blockMapName(it.key())))
            : QString();
        *out += indent + QStringLiteral("<FileProperties FileName=\"%1\" md5=\"%2\" Size=\"%3\"%4/>\n")
                             .arg(escaped(rest), md5)
                             .arg(it.value().size())
                             .arg(blockMap);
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
    // An empty override means none, so the generated XML is served in that case.
    if (!manifestOverride.isEmpty())
        return manifestOverride;
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FolderProperties FolderName=\".\">\n");
    writeFolder(*this, QString(), 1, &xml);
    xml += QStringLiteral("</FolderProperties>\n");
    return xml.toUtf8();
}

HttpTestServer::Response PublishedFolder::serve(const HttpTestServer::Request &request) const
{
    // Decoded first, because the table's keys are plain names while the request is still
    // percent-encoded.
    const QString path = QUrl::fromPercentEncoding(request.path);
    const QString prefix = QStringLiteral("/zeph2/");
    if (!path.startsWith(prefix))
        return HttpTestServer::Response::error(404, "Not Found", "<html>not found</html>");
    const QString name = path.mid(prefix.size());
    // Tested before the table, so an entry called "version.xml" in files never hides the manifest.
    if (name == QLatin1String("version.xml"))
        return HttpTestServer::Response::ok(manifest());
    if (files.contains(name))
        return ranges ? rangeAnswer(request, files.value(name)) : HttpTestServer::Response::ok(files.value(name));
    // A map lies beside its file: for "Data/a.pak" the folder part is "Data/" and the match is
    // "Data/a.pak.pellwick-blockmap". For a file at the root the folder part is empty. Maps are
    // sent whole, also when ranges are enabled.
    for (auto it = blockMaps.cbegin(); it != blockMaps.cend(); ++it) {
        const QString folder = it.key().left(it.key().lastIndexOf(QLatin1Char('/')) + 1);
        if (name == folder + blockMapName(it.key()))
            return HttpTestServer::Response::ok(it.value());
    }
    return HttpTestServer::Response::error(404, "Not Found", "<html>not found</html>");
}
