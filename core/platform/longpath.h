#pragma once

#include <QString>

namespace Platform {

// The extended-length form of an absolute Windows path, for the wide file APIs: "\\?\C:\a\b" for
// a drive path and "\\?\UNC\server\share\a" for a network path. Windows passes such a path to the
// file system as it is, so a game file whose full path is 260 characters or more can be opened,
// read, replaced and removed like any other (QFile does the same internally).
//
// Because Windows no longer tidies a path in this form, the function does: either separator is
// accepted, empty and "." components are dropped and ".." takes the previous component away
// (never the drive or the share). A path already in this form or a device path ("\\.\") is
// returned with native separators only; a relative or drive-relative path ("a\b", "\a", "C:a")
// cannot take the form and is returned with native separators, unchanged otherwise. Pure text:
// the same answer on every system, and no file is looked at.
QString extendedLengthPath(const QString &absolutePath);

}
