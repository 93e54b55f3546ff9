#pragma once

#include <QList>
#include <QString>

// Names ending so are the block maps the operators' tool writes beside large files (see
// publishFolder): they are rewritten by every run and never published as game files.
extern const QLatin1String BlockMapSuffix;

// A file found below a folder that is to be published.
struct ScannedFile
{
    QString path;    // relative to the folder, components separated by "/"
    qint64 size = 0; // bytes, at the time of the scan
};

// Something that keeps a folder from being published as it stands.
struct PublishProblem
{
    QString path;   // relative to the folder; empty for the folder itself
    QString reason; // one sentence for an operator

    QString toString() const;
};

struct FolderScan
{
    QList<ScannedFile> files;       // regular files and links to them, in no particular order
    QList<PublishProblem> problems; // empty when every name can be published
};

// Lists every file below root and names everything a launcher on Windows could not receive
// exactly as it stands, whatever system this runs on: names the launcher would skip or Windows
// would alias (see isSafeGamePath with PathRules::Windows, plus "\" inside a name), names that
// differ only in letter case within one folder, names that are not valid UTF-8, top-level names
// the launcher itself uses ("version.xml", "version.xml.minisig", "Pellwick.exe",
// "Pellwick_old.exe", and "Pellwick_new.exe" in any other letter case), the launcher's own
// names at any depth (see OwnNames::isOwnComponent: its lock, part and unverified files,
// digest cache and release record; nothing below such a folder is listed),
// links that lead to nothing, to a folder or out
// of root, and anything that is neither a file nor a folder. Links to files inside root are
// listed with the size of their target; Windows shortcut files (.lnk) are plain files. Empty
// folders list nothing. excludedFile, when given, is left out wherever it lies below root,
// and so is its signature (excludedFile + ".minisig"): the manifest being written, and the
// previous release's signature beside it. Files ending in BlockMapSuffix are left out too.
FolderScan scanPublishFolder(const QString &root, const QString &excludedFile = QString());

// The size of a file as the launcher would receive it: of a link's target, but of a Windows
// shortcut file itself.
qint64 publishedFileSize(const QString &path);

// Orders names by Unicode code point, so that a manifest comes out the same on every system
// and in every locale.
bool codePointLess(const QString &a, const QString &b);
