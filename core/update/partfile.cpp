/*
 * Collects a download beside its target and swaps it in once complete. A transfer opens the part
 * file, adds chunks with write(), may hash what is held with sha256(), and ends in commit() or
 * discard(). Closing alone, as the destructor does, leaves the part file on disk, so a later
 * open(true) can continue it.
 */
#include "core/update/partfile.h"

#include "core/platform/filereplace.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

PartFile::PartFile(const QString &target)
    : targetPath(target)
    , file(pathFor(target))
{
}

PartFile::~PartFile()
{
    close();
}

QString PartFile::pathFor(const QString &target)
{
    return target + QStringLiteral(".pellwick-part");
}

qint64 PartFile::length() const
{
    return file.isOpen() ? file.size() : QFileInfo(file.fileName()).size();
}

bool PartFile::open(bool append)
{
    close();
    const QString folder = QFileInfo(targetPath).path();
    if (!folder.isEmpty() && folder != QLatin1String("."))
        QDir().mkpath(folder);
    // Unbuffered: each chunk reaches the disk as it arrives and is never held whole in memory.
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered
                                     | (append ? QIODevice::Append : QIODevice::Truncate);
    return file.open(mode);
}

bool PartFile::write(const QByteArray &bytes)
{
    // A short write counts as a failure too.
    return file.isOpen() && file.write(bytes) == bytes.size();
}

void PartFile::close()
{
    if (file.isOpen())
        file.close();
}

QString PartFile::sha256()
{
    if (file.isOpen() && !file.flush())
        return QString();
    // Read through a second handle: file is open for writing only, and its position stays put for
    // further chunks.
    QFile held(file.fileName());
    if (!held.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&held) || held.error() != QFileDevice::NoError)
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

bool PartFile::commit()
{
    // Needs the file still open: after close() or a failed open() this returns false and the
    // target is not touched.
    const bool flushed = file.isOpen() && file.flush() && file.error() == QFileDevice::NoError;
    close();
    return flushed && Platform::replaceFile(file.fileName(), targetPath);
}

void PartFile::discard()
{
    close();
    QFile::remove(file.fileName());
}
