#pragma once

#include <QString>

// The game client's option file "LauncherOption.if" of the client build that keeps its
// account, resolution and window mode there: "Key:value" lines in the locale's encoding.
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
// options as they were, when the file cannot be read or is over 1 MiB.
bool read(const QString &path, LauncherOptions &options);

// Sets the three keys in the file: each of their lines is changed in place, a key without a
// line gets one at the end (in the order DevModeIndex, WindowMode, ID), and every other line
// keeps its bytes and its line end. A missing file is created with just the three lines.
// Returns false when the file could not be read (or is over 1 MiB) or written; the old file
// is then left whole.
bool write(const QString &path, const LauncherOptions &options);

}
