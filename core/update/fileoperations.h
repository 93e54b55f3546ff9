#pragma once

#include <QString>

// The file operations that swap launcher images. Kept behind an interface so that a test can
// make one of them fail, which the file system of a root test run rarely does by itself.
class FileOperations
{
public:
    virtual ~FileOperations() = default;
    virtual bool exists(const QString &path);
    virtual bool remove(const QString &path);
    virtual bool rename(const QString &from, const QString &to);
    // Gives `to` the permission bits of `from` (the run bits of an executable on Linux).
    virtual bool copyPermissions(const QString &from, const QString &to);

    // The real file system.
    static FileOperations &system();
};
