#pragma once

#include <QString>

// A test built for Windows runs under wine on a Linux machine, and some real tools it drives
// (minisign) exist there only as Linux programs, which wine starts like any other. Such a tool
// needs file names as Linux spells them.
namespace HostPath {

// path as a program of the machine the test runs on reads it: the Linux file name under wine,
// path itself elsewhere (or when wine does not know the file's place).
QString forHostTool(const QString &path);

}
