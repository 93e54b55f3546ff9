/*
 * Keeps one digest record per absolute, cleaned path in a hash behind one mutex, so that a
 * relative and an absolute spelling of a file meet in the same entry.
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
    const Entry e{Platform::statFile(path), md5};
    const QString key = keyFor(path);
    std::lock_guard<std::mutex> guard(lock);
    // An earlier entry describes bytes that have since been replaced, so it is dropped, not kept.
    if (!Entry::recordable(e.stat)) {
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
    if (it == entries.constEnd() || !it->standsFor(stat))
        return false;
    *entry = *it;
    return true;
}

int VerifiedFiles::size() const
{
    std::lock_guard<std::mutex> guard(lock);
    return entries.size();
}
