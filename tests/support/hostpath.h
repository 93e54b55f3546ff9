#pragma once

#include <QString>
#include <QStringList>

// A test built for Windows runs under wine on a Linux machine, and some real tools it drives
// (minisign) exist there only as Linux programs. Wine starts those, but a Windows program cannot
// wait for one or learn its exit code, and such a program reads file names as Linux spells them.
namespace HostPath {

// path as a program of the machine the test runs on reads it: the Linux file name under wine,
// path itself elsewhere (or when wine does not know the file's place).
QString forHostTool(const QString &path);

// Runs program (a path as this build reads it) with args to its end, at most 60 s; true when it
// exited with 0. Under wine a Linux program is run through the machine's shell, which reports its
// exit code in a file; elsewhere this is TestUtil::runTool.
bool runHostTool(const QString &program, const QStringList &args);

}
