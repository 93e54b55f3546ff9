#pragma once

#include <QString>

namespace Platform {

// Writes a desktop shortcut at linkPath that starts targetExe (a file name inside gameFolder)
// with gameFolder as its working folder. An existing file at linkPath is replaced and a
// missing folder of linkPath is created. Returns false when the shortcut could not be written.
bool writeShortcut(const QString &linkPath, const QString &gameFolder, const QString &targetExe);

}
