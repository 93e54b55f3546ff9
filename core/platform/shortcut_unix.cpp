// Linux stand-in for a shell link: the file keeps the name it is given (".lnk" and all) and is
// an executable sh script doing what the link does, namely starting the target from the game
// folder with that folder as working folder and passing any arguments on. Both paths are
// single-quoted, so game folders with spaces, quotes or "$" survive the shell.
//
// The script is written to a temporary file beside the link and renamed over it. rename()
// replaces whatever sits at that name, read-only file or symlink, without ever writing
// through a symlink to its target.

#include "core/platform/shortcut.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>

namespace {

QByteArray shellQuoted(const QString &text)
{
    QByteArray bytes = QFile::encodeName(text);
    bytes.replace('\'', QByteArrayLiteral("'\\''"));
    return '\'' + bytes + '\'';
}

QByteArray launchScript(const QString &gameFolder, const QString &targetExe)
{
    const QString folder = QDir::cleanPath(QDir(gameFolder).absolutePath());
    return QByteArrayLiteral("#!/bin/sh\n")
           + "cd " + shellQuoted(folder) + " || exit 1\n"
           + "exec " + shellQuoted(QStringLiteral("./") + targetExe) + " \"$@\"\n";
}

} // namespace

namespace Platform {

bool writeShortcut(const QString &linkPath, const QString &gameFolder, const QString &targetExe)
{
    const QFileInfo link(linkPath);
    if (!QDir().mkpath(link.absolutePath()))
        return false;

    QTemporaryFile temp(link.absoluteFilePath() + QStringLiteral(".XXXXXX"));
    if (!temp.open())
        return false;
    const QByteArray script = launchScript(gameFolder, targetExe);
    if (temp.write(script) != script.size() || !temp.flush())
        return false;
    temp.close();

    const QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::ExeOther;
    if (!temp.setPermissions(mode))
        return false;

    // QFile::rename refuses an existing destination; rename(2) replaces it in one step.
    if (std::rename(QFile::encodeName(temp.fileName()).constData(),
                    QFile::encodeName(link.absoluteFilePath()).constData()) != 0)
        return false;
    temp.setAutoRemove(false);
    return true;
}

} // namespace Platform
