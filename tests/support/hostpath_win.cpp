// Wine's kernel32 exports wine_get_unix_file_name; Windows has no such function, and there
// paths and programs are left as they are.
#include "support/hostpath.h"

#include "support/testutil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <windows.h>

namespace HostPath {

namespace {

using UnixName = char *(__cdecl *)(LPCWSTR);

UnixName wineUnixName()
{
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<UnixName>(reinterpret_cast<void *>(GetProcAddress(kernel, "wine_get_unix_file_name")))
                  : nullptr;
}

// Runs "$@", then writes its exit code to the file named first, whole or not at all.
const char Runner[] = "st=$1\nshift\n\"$@\" >\"$st.out\" 2>&1\necho $? >\"$st.tmp\" && mv \"$st.tmp\" \"$st\"\n";

}

QString forHostTool(const QString &path)
{
    const UnixName unixName = wineUnixName();
    if (!unixName)
        return path;
    const QString native = QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
    char *name = unixName(reinterpret_cast<LPCWSTR>(native.utf16()));
    if (!name)
        return path;
    const QString result = QFile::decodeName(QByteArray(name));
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

bool runHostTool(const QString &program, const QStringList &args)
{
    if (!wineUnixName())
        return TestUtil::runTool(program, args);
    // Wine starts a Linux program and reports it ended at once, with a made-up exit code.
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("run.sh"));
    const QString status = dir.filePath(QStringLiteral("status"));
    QFile file(script);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(Runner) < 0)
        return false;
    file.close();
    // Started detached: wine cannot tell a Windows process when a Linux one ends, so waiting on
    // it only runs out the clock; the status file is what says it is over.
    if (!QProcess::startDetached(QStringLiteral("Z:/bin/sh"),
                                 QStringList{forHostTool(script), forHostTool(status), forHostTool(program)} + args))
        return false;
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(status) && waited.elapsed() < 60000)
        QThread::msleep(50);
    QFile result(status);
    if (!result.open(QIODevice::ReadOnly)) {
        qWarning("%s did not end within 60 s", qPrintable(program));
        return false;
    }
    if (result.readAll().trimmed() != "0") {
        QFile out(status + QStringLiteral(".out"));
        out.open(QIODevice::ReadOnly);
        qWarning("%s %s failed: %s", qPrintable(program), qPrintable(args.join(QLatin1Char(' '))),
                 out.readAll().constData());
        return false;
    }
    return true;
}

}
