// POSIX link(2): the new name shares the file's inode, so nothing is copied.
#include "core/platform/hardlink.h"

#include <QFile>

#include <unistd.h>

namespace Platform {

bool hardLink(const QString &source, const QString &target)
{
    return ::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0;
}

}
