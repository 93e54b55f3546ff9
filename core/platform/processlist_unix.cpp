// Linux stand-in for the tool-help process snapshot: the numeric entries of /proc, walked in
// ascending pid order. A process's executable file name is the base name of what its
// /proc/<pid>/exe link points to, which is the file actually running whatever name it was
// started by. The kernel appends " (deleted)" to that target once the file is unlinked, so the
// suffix is dropped. The link of another user's process cannot be read without privileges; for
// those the base name of argv[0] from /proc/<pid>/cmdline stands in. Kernel threads and zombies
// have neither and are never matched.

#include "core/platform/processlist.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <climits>
#include <vector>

#include <unistd.h>

namespace {

QString baseName(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString executableName(const QString &procDir)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(QFile::encodeName(procDir + QStringLiteral("/exe")).constData(),
                                      target, sizeof target);
    if (length > 0 && size_t(length) < sizeof target) {
        QString path = QFile::decodeName(QByteArray(target, int(length)));
        const QString deleted = QStringLiteral(" (deleted)");
        if (path.endsWith(deleted))
            path.chop(deleted.size());
        return baseName(path);
    }

    QFile cmdline(procDir + QStringLiteral("/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly))
        return QString();
    // argv[0] is the first NUL-terminated string; procfs reports no size, so read to the end.
    const QByteArray args = cmdline.readAll();
    return baseName(QFile::decodeName(args.left(args.indexOf('\0'))));
}

} // namespace

namespace Platform {

int findProcessId(const std::wstring &exeName)
{
    const QString wanted = QString::fromStdWString(exeName);
    if (wanted.isEmpty())
        return 0;

    std::vector<int> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (numeric && pid > 0)
            pids.push_back(pid);
    }
    std::sort(pids.begin(), pids.end());

    for (const int pid : pids) {
        // A process may end while we walk; it then simply yields an empty name.
        if (executableName(QStringLiteral("/proc/") + QString::number(pid)) == wanted)
            return pid;
    }
    return 0;
}

} // namespace Platform
