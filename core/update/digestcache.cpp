#include "core/update/digestcache.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QThread>

#include <limits>

// One text file, UTF-8:
//   pellwick-digests 1
//   <absolute path of the game folder>
//   <md5> TAB <size> TAB <modified> TAB <changed> TAB <volume> TAB <file id> TAB <relative path>
//   ...
//   end <number of entries>
// Manifest paths never hold control characters, so tabs and line ends cannot occur in them.

namespace {

const char Magic[] = "pellwick-digests 1";
// Far above any game folder's cache (about 150 bytes a file); a larger file is not ours.
constexpr qint64 MaxCacheBytes = 256 * 1024 * 1024;

bool isDigest(const QByteArray &s)
{
    if (s.size() != 32)
        return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

QString folderKey(const QString &root)
{
    return QDir(root).absolutePath();
}

// The whole field: the QByteArray overload of fromUtf8 would stop at a NUL.
QString utf8(const QByteArray &field)
{
    return QString::fromUtf8(field.constData(), field.size());
}

// A path the format can hold: no control character (a tab or line end would split its line).
bool storable(const QString &path)
{
    for (const QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    return !path.isEmpty();
}

}

namespace {

// A cache is written for the files of one manifest; one for a manifest that listed more is
// still worth reading, past a few times as many lines it is not this folder's.
qint64 maxEntryLines(qint64 listed)
{
    return 4 * listed + 64;
}

// The line without its end, or null when it has none or is longer than any entry.
QByteArray readLine(QFile &f)
{
    // Digest, five numbers of at most 20 digits and a path: a path of a few thousand bytes
    // at most, as no file system takes longer ones.
    constexpr qint64 MaxLineBytes = 64 * 1024;
    QByteArray line = f.readLine(MaxLineBytes + 1);
    if (!line.endsWith('\n'))
        return QByteArray();
    line.chop(1);
    return line.isNull() ? QByteArray("") : line;
}

}

DigestCache DigestCache::load(const QString &root, const QStringList &listed)
{
    DigestCache cache;
    QFile f(QDir(root).filePath(fileName()));
    if (!f.open(QIODevice::ReadOnly) || f.size() > MaxCacheBytes)
        return cache;
    const qint64 written = writtenAt(root);
    if (readLine(f) != Magic || utf8(readLine(f)) != folderKey(root))
        return cache;
    const QSet<QString> wanted(listed.constBegin(), listed.constEnd());
    const qint64 maxLines = maxEntryLines(wanted.size());
    qint64 lines = 0;
    for (;;) {
        const QByteArray line = readLine(f);
        if (line.isNull())
            return DigestCache(); // cut short
        if (line.startsWith("end ")) {
            bool ok = false;
            const qint64 count = line.mid(4).toLongLong(&ok);
            // The trailer ends the file.
            if (!ok || count != lines || !f.atEnd())
                return DigestCache();
            return cache;
        }
        if (++lines > maxLines)
            return DigestCache();
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 7 || !isDigest(fields.at(0)))
            return DigestCache();
        Entry e;
        e.md5 = QString::fromLatin1(fields.at(0));
        e.stat.kind = Platform::FileStat::Kind::Regular;
        bool good = true;
        auto number = [&good](const QByteArray &field) {
            bool fieldOk = false;
            const qint64 v = field.toLongLong(&fieldOk);
            good = good && fieldOk;
            return v;
        };
        auto unsignedNumber = [&good](const QByteArray &field) {
            bool fieldOk = false;
            const quint64 v = field.toULongLong(&fieldOk);
            good = good && fieldOk;
            return v;
        };
        e.stat.size = number(fields.at(1));
        e.stat.modified = number(fields.at(2));
        e.stat.changed = number(fields.at(3));
        e.stat.volume = unsignedNumber(fields.at(4));
        e.stat.fileId = unsignedNumber(fields.at(5));
        if (!good)
            return DigestCache();
        const QString path = utf8(fields.at(6));
        if (!storable(path))
            return DigestCache(); // never written so: not ours
        if (wanted.contains(path) && Entry::recordable(e.stat) && e.settledBefore(written))
            cache.entries.insert(path, e);
    }
}

QString DigestCache::lookup(const QString &relativePath, const Platform::FileStat &stat) const
{
    const auto it = entries.constFind(relativePath);
    if (it == entries.constEnd() || !it->standsFor(stat))
        return QString();
    return it->md5;
}

void DigestCache::insert(const QString &relativePath, const Platform::FileStat &stat, const QString &md5)
{
    entries.insert(relativePath, Entry{stat, md5});
}

bool DigestCache::save(const QString &root) const
{
    QByteArray text;
    text.reserve(entries.size() * 160 + 256);
    text += Magic;
    text += '\n';
    text += folderKey(root).toUtf8();
    text += '\n';
    int written = 0;
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        // Left out, rather than making the whole cache unreadable: that file is read again.
        if (!storable(it.key()))
            continue;
        ++written;
        const Platform::FileStat &s = it->stat;
        text += it->md5.toLatin1() + '\t' + QByteArray::number(s.size) + '\t' + QByteArray::number(s.modified) + '\t'
            + QByteArray::number(s.changed) + '\t' + QByteArray::number(s.volume) + '\t'
            + QByteArray::number(s.fileId) + '\t' + it.key().toUtf8() + '\n';
    }
    text += "end " + QByteArray::number(written) + '\n';

    QSaveFile f(QDir(root).filePath(fileName()));
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size() && f.commit();
}

qint64 DigestCache::writtenAt(const QString &root)
{
    const Platform::FileStat s = Platform::statFile(QDir(root).filePath(fileName()));
    return s.kind == Platform::FileStat::Kind::Regular ? s.modified : 0;
}

bool DigestCache::saveSettled(const QString &root, const std::atomic<bool> *cancelled) const
{
    // A file dated in the future (unpacked with its archive's times, a share's skewed clock)
    // cannot be trusted before its time comes, and is not waited for.
    const qint64 horizon = Platform::fileClockNow() + qint64(1000) * 1000 * 1000;
    qint64 newest = std::numeric_limits<qint64>::min();
    for (const Entry &e : entries) {
        const qint64 latest = qMax(e.stat.changed, e.stat.modified);
        if (latest <= horizon)
            newest = qMax(newest, latest);
    }
    bool saved = save(root);
    // 1 + 2 + ... + 1024 ms: past the 1-second times of the coarsest file systems that keep a
    // change time at all.
    for (int waitMs = 1; saved && writtenAt(root) <= newest && waitMs <= 1024; waitMs *= 2) {
        if (cancelled && cancelled->load())
            break;
        QThread::msleep(waitMs);
        saved = save(root);
    }
    return saved;
}
