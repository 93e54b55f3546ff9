#pragma once

#include <QString>

// Names in the manifest come from the network and the launcher runs elevated, so a name is
// used only when it certainly stays inside the game folder.
enum class PathRules {
    Posix,   // what escapes on any system: separators "/" and "\", "..", drive letters, controls
    Windows, // Posix, plus what Windows turns into a device or into another name
};

// The rules of the system this build runs on.
PathRules nativePathRules();

// True when relativePath (dir + file of a manifest entry) names a file inside the game folder
// under the given rules. Both "/" and "\" separate components; every component must be a
// plain name: not empty, not "." or "..", no ":" and no control characters. Windows rules also
// refuse reserved device names (CON, NUL, COM1, LPT1, ... with any extension), components
// ending in "." or " " (Windows strips those, so the name would alias another) and the
// characters < > " | ? *.
bool isSafeGamePath(const QString &relativePath, PathRules rules);
bool isSafeGamePath(const QString &relativePath);
