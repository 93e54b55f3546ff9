/*
 * Forwards each file operation to QFile, with failure reported only by a false result.
 */
#include "core/update/fileoperations.h"

#include <QFile>

bool FileOperations::exists(const QString &path)
{
    return QFile::exists(path);
}

bool FileOperations::remove(const QString &path)
{
    return QFile::remove(path);
}

bool FileOperations::rename(const QString &from, const QString &to)
{
    // QFile::rename does not overwrite: it returns false while the target exists.
    return QFile::rename(from, to);
}

bool FileOperations::copyPermissions(const QString &from, const QString &to)
{
    return QFile::setPermissions(to, QFile::permissions(from));
}

FileOperations &FileOperations::system()
{
    static FileOperations real;
    return real;
}
