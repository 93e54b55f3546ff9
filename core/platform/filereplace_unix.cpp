// rename(2) replaces an existing target atomically; QFile::rename refuses to.
#include "core/platform/filereplace.h"

#include <QFile>

#include <cstdio>

namespace Platform {

bool replaceFile(const QString &source, const QString &target)
{
    return std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0;
}

}
