#pragma once

#include <QString>
#include <QStringList>

// The game client's window-size choice, kept in the "Res=" line of its settings file
// "./host.ini". Every other line of that file belongs to the client and is kept as it is.
namespace ScreenSize {

extern const char HostFile[];   // "./host.ini"
extern const char Small[];      // "800"
extern const char Large[];      // "1024"

// The value of the last screen-size line that holds "800" or "1024", or an empty string when
// the file is missing, unreadable or has no such line. Never writes.
QString load(const QString &path);

// True for a line whose trimmed form starts with "Res=" in any letter case.
bool isScreenSizeLine(const QString &line);

// The lines with every screen-size line replaced by "Res=" + value; appended when none.
QStringList rewritten(const QStringList &lines, const QString &value);

enum class SaveResult {
    Written,
    FileMissing, // the file is not created
    Failed,      // could not read, write or commit; the old file is left whole
};

// Rewrites the file with value, each line followed by a line end, in the locale's encoding.
SaveResult save(const QString &path, const QString &value);

}
