#pragma once

#include <QByteArray>
#include <QString>

// The game client's window-size choice, kept in the "Res=" line of its settings file
// "./host.ini". Every other byte of that file belongs to the client and is kept as it is; a
// file over 1 MiB is no settings file and is neither read nor rewritten.
namespace ScreenSize {

extern const char HostFile[];   // "./host.ini"
extern const char Small[];      // "800"
extern const char Large[];      // "1024"

// The value of the last screen-size line that holds "800" or "1024", or an empty string when
// the file is missing, unreadable, too large or has no such line. Never writes.
QString load(const QString &path);

// True for a line whose trimmed form starts with "Res=" in any letter case.
bool isScreenSizeLine(const QByteArray &line);

enum class SaveResult {
    Written,
    FileMissing, // the file is not created
    Failed,      // could not read (or too large), write or commit; the old file is left whole
};

// Replaces every screen-size line with "Res=" + value (appended when there is none), each
// with its own line end; every other line keeps its bytes and its line end.
SaveResult save(const QString &path, const QString &value);

}
