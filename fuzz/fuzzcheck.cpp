/*
 * Replaces the named file in the run's folder; a short write counts as failure.
 */
#include "fuzz/fuzzcheck.h"

#include <QDir>
#include <QFile>

namespace Fuzz {

bool writeFile(const QString &name, const QByteArray &bytes)
{
    QFile f(QDir(folder()).filePath(name));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

}
