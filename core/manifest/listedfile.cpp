#include "core/manifest/listedfile.h"

#include "core/digesttext.h"
#include "core/ownnames.h"
#include "core/platform/filestat.h"

#include <QDir>
#include <QFileInfo>

namespace ListedFile {

namespace {

// A folder at a file's path can give way to the file only while it holds nothing; one that
// cannot be listed is taken to hold something.
bool isEmptyFolder(const QString &path)
{
    const QDir dir(path);
    return dir.isReadable() && dir.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

}

Place placeOf(const ManifestFile &f, PathRules rules)
{
    if (!isSafeGamePath(f.dir + f.file, rules))
        return Place::Outside;
    return OwnNames::isOwnPath(f.dir, f.file, rules) ? Place::OwnName : Place::Inside;
}

Decision decide(const ManifestFile &f, const QString &root)
{
    const QString prefix = root + QLatin1Char('/');
    const QString local = prefix + f.dir + f.file;
    const Platform::FileStat stat = Platform::statFile(local);
    if (stat.kind == Platform::FileStat::Kind::Other) {
        // A folder, FIFO or device is never read: it is not the file, and the fetched file is
        // to replace it. A folder with files in it is the player's or another entry's: no
        // fetch can put the file there, so it is reported instead of fetched pass after pass.
        const bool occupied = QFileInfo(local).isDir() && !isEmptyFolder(local);
        return {occupied ? Action::Blocked : Action::Replace, QString(), 0};
    }
    // A file that exists but cannot be looked at is digested, which fails: it is left alone.
    if (stat.kind == Platform::FileStat::Kind::Regular || QFileInfo::exists(local)) {
        if (f.md5.isEmpty())
            return {Action::Skip, QString(), 0};
        return {Action::FetchIfChanged, local, stat.size};
    }
    if (f.isLauncherImage()) {
        const QString running = prefix + OwnNames::currentImage();
        return {Action::FetchIfNotSame, running, Platform::statFile(running).size};
    }
    return {Action::Fetch, QString(), 0};
}

bool fetches(Action action, const QString &digest, const QString &listedMd5)
{
    switch (action) {
    case Action::Skip:
    case Action::Blocked: return false;
    case Action::Fetch:
    case Action::Replace: return true;
    case Action::FetchIfChanged: return !digest.isEmpty() && !sameDigest(digest, listedMd5);
    case Action::FetchIfNotSame: return !sameDigest(digest, listedMd5);
    }
    return false;
}

}
