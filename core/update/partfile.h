#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Where a transfer's bytes go until the answer is known to be whole: "<target>.pellwick-part"
// beside the target, so that the final replace is a rename on one file system. The target is
// touched only by commit().
class PartFile
{
public:
    explicit PartFile(const QString &target);
    ~PartFile();
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;

    static QString pathFor(const QString &target);

    QString target() const { return targetPath; }
    // Bytes held, whether or not the file is open.
    qint64 length() const;
    // Opens for writing, creating missing folders; keeps the bytes held when append is true,
    // else starts empty.
    bool open(bool append);
    bool write(const QByteArray &bytes);
    void close();
    // SHA-256 of the bytes held, 64 lower-case hexadecimal digits; empty when unreadable.
    QString sha256();
    // Closes and renames the part file over the target. On failure the target is as it was.
    bool commit();
    // Closes and removes the part file.
    void discard();

private:
    QString targetPath;
    QFile file;
};
