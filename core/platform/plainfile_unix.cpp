#include "core/platform/plainfile.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace Platform {

PlainFile entryKind(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PlainFile::Missing : PlainFile::Other;
    return S_ISREG(st.st_mode) ? PlainFile::Plain : PlainFile::Other;
}

Qt::CaseSensitivity fileNameCase()
{
    return Qt::CaseSensitive;
}

}
