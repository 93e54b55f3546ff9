/*
 * Pulls one attribute out of the manifest's outermost element with a streaming reader, so the rest
 * of the document is not parsed.
 */
#include "core/release/publishedmirrors.h"

#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

QString publishedMirrorListSha256(const QString &manifestPath)
{
    QFile file(manifestPath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QXmlStreamReader reader(&file);
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // A document type comes before the outermost element, so a manifest that has one is turned
        // away before any attribute is looked at.
        if (token == QXmlStreamReader::DTD)
            return QString();
        if (token != QXmlStreamReader::StartElement)
            continue;
        for (const QXmlStreamAttribute &a : reader.attributes()) {
            if (a.qualifiedName() != QLatin1String("mirrors"))
                continue;
            static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
            const QString value = a.value().toString();
            // A malformed digest gives the same empty result as no attribute.
            return digest.match(value).hasMatch() ? value : QString();
        }
        return QString();
    }
    return QString();
}
