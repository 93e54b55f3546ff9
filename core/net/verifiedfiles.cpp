/*
 * Keeps an in-memory table from cleaned absolute paths to digests, shared by record and lookup
 * under one mutex. Both build their key with keyFor, so different spellings of one path, such as
 * "a/../b" and "b", meet in the same entry.
 */
#include "core/net/verifiedfiles.h"

#include <QDir>
#include <QFileInfo>

QString VerifiedFiles::keyFor(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

void VerifiedFiles::record(const QString &path, const QString &md5)
{
    if (md5.isEmpty())
        return;
    Entry e;
    e.md5 = md5;
    // The clock is read first, so that statTakenAt does not claim a later moment than the stat
    // itself.
    e.statTakenAt = Platform::fileClockNow();
    e.stat = Platform::statFile(path);
    const QString key = keyFor(path);
    std::lock_guard<std::mutex> guard(lock);
    // Without a change time a modification time put back by a program would go unseen.
    if (e.stat.kind != Platform::FileStat::Kind::Regular || e.stat.changed == 0) {
        // An entry from an earlier call must not outlive this one.
        entries.remove(key);
        return;
    }
    entries.insert(key, e);
}

bool VerifiedFiles::lookup(const QString &path, const Platform::FileStat &stat, Entry *entry) const
{
    const QString key = keyFor(path);
    std::lock_guard<std::mutex> guard(lock);
    const auto it = entries.constFind(key);
    // On a miss or a differing stat, *entry is left untouched.
    if (it == entries.constEnd() || it->stat != stat)
        return false;
    *entry = *it;
    return true;
}

int VerifiedFiles::size() const
{
    std::lock_guard<std::mutex> guard(lock);
    return entries.size();
}
