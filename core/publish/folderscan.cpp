#include "core/publish/folderscan.h"

#include "core/ownnames.h"
#include "core/platform/undecodablenames.h"
#include "core/manifest/safepath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace {

// Windows looks names up without regard to case, and so must every comparison of paths that
// a launcher there would see as one.
Qt::CaseSensitivity nativeCase()
{
    return nativePathRules() == PathRules::Windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Why a name that isSafeGamePath refuses under Windows rules is refused, for the operator.
QString unsafeNameReason(const QString &name)
{
    for (const QChar ch : name) {
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7F)
            return QStringLiteral("contains a control character");
        if (QStringLiteral("<>:\"|?*").contains(ch))
            return QStringLiteral("contains one of < > : \" | ? *, which Windows does not allow in names");
    }
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return QStringLiteral("ends in \".\" or a space, which Windows drops, so it would become another name");
    if (isShortNameAlias(name))
        return QStringLiteral("has the shape of a Windows short name (like PELLWI~1.EXE), which opens another file's "
                              "long name; rename it");
    return QStringLiteral("is a device name on Windows (CON, PRN, AUX, NUL, COM0-9, LPT0-9, with any extension)");
}

QString nameProblem(const QString &name)
{
    if (!isValidUnicodeName(name))
        return QStringLiteral("is not valid Unicode (a lone UTF-16 surrogate), so it has no UTF-8 form; rename it");
    if (name.contains(QChar(QChar::ReplacementCharacter)) || QString::fromUtf8(name.toUtf8()) != name)
        return QStringLiteral("is not valid UTF-8 (or contains U+FFFD); rename it");
    if (name.contains(QLatin1Char('\\')))
        return QStringLiteral("contains \"\\\", which Windows reads as a folder separator");
    if (!isSafeGamePath(name, PathRules::Windows))
        return unsafeNameReason(name);
    return QString();
}

// The launcher's own names are refused at any depth: it never fetches them, and a published
// one would stand where its lock, a part file or one of its records belongs.
QString ownNameProblem(const QString &name)
{
    if (!OwnNames::isOwnComponent(name, PathRules::Windows))
        return QString();
    if (name.endsWith(OwnNames::partSuffix(), Qt::CaseInsensitive))
        return QStringLiteral("names ending in \"%1\" are the launcher's unfinished downloads: it never fetches "
                              "such a file and deletes it as a leftover; rename it").arg(OwnNames::partSuffix());
    if (name.endsWith(OwnNames::blockPartSuffix(), Qt::CaseInsensitive))
        return QStringLiteral("names ending in \"%1\" are the launcher's unfinished block updates: it never "
                              "fetches such a file and deletes it as a leftover; rename it").arg(OwnNames::blockPartSuffix());
    if (name.endsWith(OwnNames::unverifiedSuffix(), Qt::CaseInsensitive))
        return QStringLiteral("names ending in \"%1\" are the launcher's downloads awaiting their check: it never "
                              "fetches such a file; rename it").arg(OwnNames::unverifiedSuffix());
    if (sameName(name, OwnNames::releaseRecord()))
        return QStringLiteral("the launcher keeps the newest signed release it accepted in this file; a "
                              "published copy would overwrite that record");
    if (sameName(name, OwnNames::mirrorList()))
        return QStringLiteral("the launcher reads the mirror list only beside the manifest, where publish "
                              "--mirrors writes it, and never fetches one as a game file");
    if (sameName(name, OwnNames::digestCache()))
        return QStringLiteral("the launcher keeps its digest cache under this name and never fetches it");
    return QStringLiteral("this is a launcher's lock (\"%1<key>%2\"), left by a launcher run in this folder; "
                          "delete it").arg(OwnNames::lockPrefix(), OwnNames::lockSuffix());
}

QString topLevelProblem(const QString &name)
{
    if (sameName(name, OwnNames::manifest()))
        return QStringLiteral("the launcher downloads its manifest to this name at the top of the game folder, "
                              "over this file; delete it, or let the manifest be written there (the default)");
    if (sameName(name, OwnNames::currentImage()))
        return QStringLiteral("this is the running launcher, which cannot be overwritten; "
                              "publish a new launcher as \"%1\"").arg(OwnNames::newImage());
    if (sameName(name, OwnNames::signature()))
        return QStringLiteral("the manifest's signature lies under this name beside it on the update server; "
                              "delete it, or let the manifest be written beside it (the default)");
    if (sameName(name, OwnNames::oldImage()))
        return QStringLiteral("the launcher deletes this name after every completed update, "
                              "so every start would download it again");
    if (sameName(name, OwnNames::newImage()) && name != OwnNames::newImage())
        return QStringLiteral("the launcher recognises its new image only as \"%1\", "
                              "in exactly this letter case").arg(OwnNames::newImage());
    return QString();
}

// Qt 5.12 takes Windows shortcut files (.lnk) for links to their targets; the launcher fetches
// and writes them as plain files, so they are published as such, with their own size.
bool isWindowsShortcut(const QFileInfo &fi)
{
    return nativePathRules() == PathRules::Windows && fi.suffix().compare(QLatin1String("lnk"), Qt::CaseInsensitive) == 0;
}

struct Scanner
{
    QString root; // canonical
    QString excluded;
    FolderScan out;

    void problem(const QString &path, const QString &reason) { out.problems.append({path, reason}); }

    bool isInside(const QString &canonical) const
    {
        return canonical.startsWith(root + QLatin1Char('/'), nativeCase());
    }

    void scanFolder(const QString &rel)
    {
        const QDir dir(root + QLatin1Char('/') + rel);
        if (!dir.isReadable()) {
            problem(rel, QStringLiteral("the folder cannot be read"));
            return;
        }
        QFileInfoList entries = dir.entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
        // Sorted here so that of two clashing names always the same one is reported.
        std::sort(entries.begin(), entries.end(), [](const QFileInfo &a, const QFileInfo &b) {
            return codePointLess(a.fileName(), b.fileName());
        });
        // Names Qt cannot decode are missing from the listing above: left out, they would
        // silently be no part of the release.
        for (const QString &raw : Platform::undecodableNames(dir.path()))
            problem(rel + raw, QStringLiteral("the name is not valid UTF-8; rename it"));
        QHash<QString, QString> byFoldedName; // within this folder
        for (const QFileInfo &fi : entries) {
            const QString name = fi.fileName();
            const QString path = rel + name;
            // The manifest, its signature and its compressed copy belong to publishing, not to
            // the published game.
            const QString full = fi.absoluteFilePath();
            if (!excluded.isEmpty() && (full.compare(excluded, nativeCase()) == 0
                                        || full.compare(excluded + OwnNames::signatureSuffix(), nativeCase()) == 0
                                        || full.compare(excluded + QStringLiteral(".gz"), nativeCase()) == 0))
                continue;
            // The mirror list beside the manifest belongs to publishing too.
            if (rel.isEmpty() && sameName(name, OwnNames::mirrorList()) && !fi.isDir())
                continue;
            // Block maps of an earlier run are rewritten, not published.
            if (name.endsWith(BlockMapSuffix, nativeCase()) && !fi.isDir())
                continue;

            const QString badName = nameProblem(name);
            if (!badName.isEmpty())
                problem(path, QStringLiteral("the name ") + badName);
            const QString folded = name.toCaseFolded();
            const auto clash = byFoldedName.constFind(folded);
            if (clash != byFoldedName.constEnd())
                problem(path, QStringLiteral("differs from \"%1\" only in letter case; Windows keeps one file for both")
                                  .arg(rel + clash.value()));
            else
                byFoldedName.insert(folded, name);
            const QString own = ownNameProblem(name);
            if (!own.isEmpty()) {
                problem(path, own);
                continue; // nothing below one of the launcher's own names is published
            }
            if (rel.isEmpty()) {
                const QString top = topLevelProblem(name);
                if (!top.isEmpty())
                    problem(path, top);
            }

            if (isWindowsShortcut(fi)) {
                out.files.append({path, publishedFileSize(fi.absoluteFilePath())});
            } else if (fi.isSymLink()) {
                scanLink(fi, path);
            } else if (fi.isDir()) {
                scanFolder(path + QLatin1Char('/'));
            } else if (fi.isFile()) {
                out.files.append({path, fi.size()});
            } else {
                problem(path, QStringLiteral("is neither a file nor a folder"));
            }
        }
    }

    // A link is published as a plain copy of its target, so only a target that is itself a
    // published file is taken: a link out of the folder would publish whatever it points to
    // on the operator's machine, and a link to a folder may loop.
    void scanLink(const QFileInfo &fi, const QString &path)
    {
        const QString target = fi.canonicalFilePath();
        if (target.isEmpty())
            problem(path, QStringLiteral("is a link that leads nowhere"));
        else if (!isInside(target))
            problem(path, QStringLiteral("is a link to \"%1\", outside the folder; copy the file in instead").arg(target));
        else if (!QFileInfo(target).isFile())
            problem(path, QStringLiteral("is a link to a folder or special file; publish the folder itself"));
        else
            out.files.append({path, fi.size()});
    }
};

}

const QLatin1String BlockMapSuffix(".pellwick-blockmap");

qint64 publishedFileSize(const QString &path)
{
    const QFileInfo fi(path);
    if (!isWindowsShortcut(fi))
        return fi.size();
    QFile f(path); // an open file tells its own size, not its target's
    return f.open(QIODevice::ReadOnly) ? f.size() : 0;
}

QString PublishProblem::toString() const
{
    return (path.isEmpty() ? QStringLiteral(".") : path) + QStringLiteral(": ") + reason;
}

FolderScan scanPublishFolder(const QString &root, const QString &excludedFile)
{
    Scanner s;
    s.root = QFileInfo(root).canonicalFilePath();
    if (s.root.isEmpty() || !QFileInfo(s.root).isDir()) {
        s.problem(QString(), QStringLiteral("\"%1\" is not a folder").arg(root));
        return s.out;
    }
    if (s.root.endsWith(QLatin1Char('/'))) // the root of a drive or file system
        s.root.chop(1);
    if (!excludedFile.isEmpty()) {
        // The manifest need not exist yet; its folder does.
        const QFileInfo out(excludedFile);
        const QString dir = QFileInfo(out.absolutePath()).canonicalFilePath();
        if (!dir.isEmpty())
            s.excluded = QDir(dir).filePath(out.fileName());
    }
    s.scanFolder(QString());
    return s.out;
}

bool codePointLess(const QString &a, const QString &b)
{
    // UTF-16 order differs from code point order only where surrogates meet U+E000..U+FFFF;
    // moving the surrogates above that range restores code point order.
    auto key = [](ushort u) -> uint {
        if (u >= 0xD800 && u <= 0xDFFF)
            return u + 0x2000u;
        if (u >= 0xE000)
            return u - 0x800u;
        return u;
    };
    const int n = qMin(a.size(), b.size());
    for (int i = 0; i < n; ++i) {
        const ushort x = a.at(i).unicode(), y = b.at(i).unicode();
        if (x != y)
            return key(x) < key(y);
    }
    return a.size() < b.size();
}
