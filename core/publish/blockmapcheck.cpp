/*
 * Checks the block map lying beside a published file in stages: presence, size bound, sha256,
 * parsing, and last a comparison with the file's own content. The first stage that fails decides
 * the sentence returned, and an empty string means there is nothing to report. The order matters:
 * parseBlockMap gets only bytes whose digest equals the manifest's, and checkBlockMap only a map
 * that parsed.
 */
#include "core/publish/blockmapcheck.h"

#include "core/blocks/blockmap.h"
#include "core/manifest/manifest.h"
#include "core/platform/digest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString blockMapProblem(const QString &filePath, const ManifestFile &entry)
{
    const QString mapPath = QFileInfo(filePath).dir().filePath(entry.blockMap);
    // A player's game folder holds no maps (the launcher never keeps one), so a map that is
    // not there is no difference; one that is there must be right.
    if (!QFileInfo::exists(mapPath))
        return QString();
    QFile file(mapPath);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("its block map \"%1\" cannot be read; launchers would fetch the whole file")
            .arg(entry.blockMap);
    const qint64 bound = BlockMap::maxEncodedSize(entry.size);
    // One byte beyond the bound is asked for so that an oversized map shows itself: with a bound
    // of 1000, getting 1001 bytes means too large, while exactly 1000 still passes. Memory use
    // stays bounded however long the file on disk is.
    const QByteArray bytes = file.read(bound + 1);
    if (bytes.size() > bound)
        return QStringLiteral("its block map is larger than any map of a file of this size; launchers refuse it");
    if (QString::fromLatin1(Platform::sha256Of(bytes).toHex()) != entry.blockMapSha256)
        return QStringLiteral("its block map does not have the sha256 the manifest gives; launchers refuse it and "
                              "fetch the whole file");
    BlockMap map;
    const BlockMapRead read = parseBlockMap(bytes, entry.size, entry.sha256, &map);
    if (read != BlockMapRead::Ok)
        return QStringLiteral("its block map is refused: %1").arg(blockMapReadText(read));
    const BlockMapCheck check = checkBlockMap(map, filePath);
    switch (check.verdict) {
    case BlockMapCheck::Matches:
        return QString();
    case BlockMapCheck::Unreadable:
        return QStringLiteral("cannot be read to check its block map");
    case BlockMapCheck::LengthDiffers:
        return QStringLiteral("its block map describes a file of another length");
    case BlockMapCheck::BlockDiffers:
        return QStringLiteral("its block map differs from the file at block %1").arg(check.index);
    case BlockMapCheck::SpanDiffers:
        return QStringLiteral("its block map differs from the file in span %1").arg(check.index);
    case BlockMapCheck::DigestDiffers:
        return QStringLiteral("its block map gives another sha256 of the file");
    }
    // Reached only if verdict holds none of the values above.
    return QString();
}
