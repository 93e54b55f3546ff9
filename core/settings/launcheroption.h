#pragma once

#include <QString>

// The game client's option file "LauncherOption.if" of the client build that keeps its
// account, resolution and window mode there: three "Key:value" lines in the locale's encoding.
struct LauncherOptions
{
    int devModeIndex = 0; // 1-based position in the ten-entry resolution list
    int windowMode = 0;   // 1: windowed
    QString id;           // account name
};

namespace LauncherOptionFile {

extern const char Path[]; // "LauncherOption.if", in the game folder

// Reads the file into options. Lines are matched by their exact, case-sensitive key at the
// very start; a later line for a key wins; other lines are ignored. Returns false, leaving
// options as they were, when the file cannot be opened.
bool read(const QString &path, LauncherOptions &options);

// Replaces the file with exactly the three lines DevModeIndex, WindowMode, ID. Returns false
// when it could not be written; the old file is then left whole.
bool write(const QString &path, const LauncherOptions &options);

}
