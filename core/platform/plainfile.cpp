#include "core/platform/plainfile.h"

#include <QDir>
#include <QFileInfo>

namespace Platform {

PlainFile plainFileKind(const QString &path, const QString &folder)
{
    const PlainFile kind = entryKind(path);
    if (kind != PlainFile::Plain)
        return kind;
    // A folder on the way may still be a link: the real place decides.
    const QString real = QFileInfo(path).canonicalFilePath();
    QString inside = QFileInfo(folder.isEmpty() ? QDir::currentPath() : folder).canonicalFilePath();
    if (real.isEmpty() || inside.isEmpty())
        return PlainFile::Other;
    if (!inside.endsWith(QLatin1Char('/')))
        inside += QLatin1Char('/');
    return real.startsWith(inside, fileNameCase()) ? PlainFile::Plain : PlainFile::Other;
}

}
