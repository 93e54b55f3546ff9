#pragma once

#include <QByteArray>
#include <QString>

namespace TestUtil {

// Writes bytes to path (creating parent folders); fails the calling test when it cannot.
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

// Switches the working folder for the lifetime of the object; the launcher works with paths
// relative to the game folder, so tests run it inside a temporary one.
class ScopedCurrentDir
{
public:
    explicit ScopedCurrentDir(const QString &dir);
    ~ScopedCurrentDir();
    ScopedCurrentDir(const ScopedCurrentDir &) = delete;
    ScopedCurrentDir &operator=(const ScopedCurrentDir &) = delete;

private:
    QString previous;
};

}
