/*
 * Reads a file into memory under a size cap, leaving content empty when it refuses.
 */
#include "core/platform/boundedread.h"

#include <QFile>

bool readBounded(const QString &path, qint64 limit, QByteArray *content, QString *error)
{
    content->clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    *content = file.read(limit + 1);
    // With a limit of 4, a fifth byte means refusal; exactly four pass.
    if (content->size() > limit) {
        content->clear();
        if (error)
            *error = QStringLiteral("larger than %1 bytes").arg(limit);
        return false;
    }
    return true;
}
