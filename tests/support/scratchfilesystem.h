#pragma once

#include <QString>
#include <QTemporaryDir>

// A tiny file system of its own (a tmpfs) mounted over a fresh folder for the life of the
// object, to meet the disk as players do: full, or read-only. Mounting needs Linux and root;
// when either is missing isMounted() is false and whyNot() says why, for QSKIP.
class ScratchFileSystem
{
public:
    // Mounted over a fresh temporary folder, or over at (created when missing) when a test
    // needs it at a place of its choosing, such as a folder of the working directory.
    explicit ScratchFileSystem(qint64 bytes, const QString &at = QString());
    ~ScratchFileSystem();
    ScratchFileSystem(const ScratchFileSystem &) = delete;
    ScratchFileSystem &operator=(const ScratchFileSystem &) = delete;

    bool isMounted() const { return mounted; }
    QString whyNot() const { return reason; }
    QString path() const { return mountPoint; }

    // Mounts it again read-only: every write fails, for root too.
    bool makeReadOnly();
    // Writes one file until no byte more fits.
    bool fill();

private:
    QTemporaryDir dir;
    QString mountPoint;
    bool mounted = false;
    QString reason;
};
