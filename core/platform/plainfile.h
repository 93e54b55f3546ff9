#pragma once

#include <QString>
#include <Qt>

namespace Platform {

// What stands at a path the launcher is about to read or write as a game file's old copy or
// part file, without opening it.
enum class PlainFile {
    Missing, // nothing there
    Plain,   // a regular file that is no link of any kind and lies inside the folder asked about
    Other,   // a symbolic link, a junction or other reparse point, a folder, FIFO, device or
             // socket, or a file reached through a link out of the folder
};

// The kind of path itself (its last component is never followed); folder is the game folder,
// the one its real place must lie inside.
PlainFile plainFileKind(const QString &path, const QString &folder);

// The kind of the last component alone: Plain for a regular file that is no link, Other for
// anything else; the per-system half of plainFileKind.
PlainFile entryKind(const QString &path);
// How the system's file names compare.
Qt::CaseSensitivity fileNameCase();

}
