#include "core/platform/pathkey.h"

namespace Platform {

QString windowsPathKey(const QString &relativePath)
{
    QString key = relativePath;
    for (QChar &c : key) {
        // One unit at a time: NTFS upcases each unit alone, never "ß" into "SS".
        c = c == QLatin1Char('\\') ? QLatin1Char('/') : c.toUpper();
    }
    return key;
}

}
