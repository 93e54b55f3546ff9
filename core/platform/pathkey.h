#pragma once

#include <QString>

namespace Platform {

// The key by which this system's file system tells two relative paths in the game folder
// apart: two listed paths with one key are one file, with one transfer and one part file.
// Windows ignores letter case and takes "\" for "/"; other systems compare paths as they are.
QString pathKey(const QString &relativePath);

// The Windows form of pathKey, on every system: separators made "/", and each UTF-16 unit in
// upper case by its simple mapping, as NTFS compares names.
QString windowsPathKey(const QString &relativePath);

}
