#pragma once

#include <QString>

namespace TestUtil {

// What a Windows shell link (.lnk) points at, read back through the shell's own IShellLinkW.
struct ShellLink
{
    bool valid = false;
    QString target;        // absolute, with '/' separators
    QString workingFolder; // absolute, with '/' separators
};

ShellLink readShellLink(const QString &linkPath);

}
