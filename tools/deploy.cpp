// deploy: a stage goes to the update server in the order that keeps every moment of the
// upload a consistent release for launchers. Until the manifest is replaced they see the old
// release, whose files the first phase only adds to or replaces by identical names of the new
// one; the manifest, its compressed copy and its signature follow last, in that order, so a
// launcher never meets a manifest whose files are not all there yet.
#include "commands.h"

#include "console.h"
#include "output.h"

#include "core/ownnames.h"
#include "core/platform/filereplace.h"
#include "core/manifest/manifest.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

namespace {

QStringList releaseNames()
{
    const QString m = OwnNames::manifest();
    return {m, m + QStringLiteral(".gz"), m + OwnNames::signatureSuffix()};
}

// "host:path" or "user@host:path" as rsync and ssh write them; "C:\..." is a local folder.
bool isRemote(const QString &dest)
{
    const int colon = dest.indexOf(QLatin1Char(':'));
    const int slash = dest.indexOf(QRegularExpression(QStringLiteral("[/\\\\]")));
    return colon > 1 && (slash < 0 || colon < slash);
}

// Every file of the stage, relative and "/"-separated, the release's own four names aside.
QStringList gameFiles(const QString &stage)
{
    const QStringList own = releaseNames() << OwnNames::mirrorList();
    QStringList out;
    const QDir root(QFileInfo(stage).absoluteFilePath());
    QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString rel = root.relativeFilePath(it.next());
        if (!own.contains(rel))
            out.append(rel);
    }
    out.sort();
    return out;
}

// The files of the release: what the stage's manifest lists, with the block maps it names. The
// stage is the release only while they are still what the manifest lists (hard-linked files may
// have been written to since); anything else in the stage is no part of it and stays behind.
bool releaseFiles(const QString &stage, QStringList *files)
{
    Manifest manifest;
    if (!loadManifest(QDir(stage).filePath(OwnNames::manifest()), &manifest) || !manifest.listsFiles()) {
        fail(QStringLiteral("\"%1\" holds no manifest: deploy takes a folder that publish --out wrote").arg(stage));
        return false;
    }
    bool ok = true;
    for (const ManifestFile &f : CheckFolder(manifest, QString(), PathRules::Windows)) {
        const QFileInfo fi(QDir(stage).filePath(f.dir + f.file));
        if (!fi.isFile() || fi.size() != f.size) {
            fail(QStringLiteral("refused: %1%2 is not the file the manifest lists (changed since it was published); "
                                "publish the release again").arg(f.dir, f.file));
            ok = false;
        }
        files->append(f.dir + f.file);
        if (!f.blockMap.isEmpty())
            files->append(f.dir + f.blockMap);
    }
    QSet<QString> listed(files->begin(), files->end());
    for (const QString &f : gameFiles(stage)) {
        if (!listed.contains(f))
            fail(QStringLiteral("note: %1 is in the stage but no part of the release; it is not uploaded").arg(f));
    }
    files->removeDuplicates();
    return ok;
}

class LocalTarget
{
public:
    explicit LocalTarget(const QString &stage, const QString &dest) : stage(stage), dest(dest) {}

    // Copies a file beside its place and renames it there, so that a launcher fetching it
    // meanwhile gets either the old bytes or the new ones, never a mix. A file already there
    // with the same size and modification time is left as it is, as rsync's quick check does.
    bool place(const QString &rel)
    {
        const QString from = QDir(stage).filePath(rel), to = QDir(dest).filePath(rel);
        const QFileInfo a(from), b(to);
        if (b.isFile() && a.size() == b.size() && a.lastModified() == b.lastModified())
            return true;
        const QString temporary = to + QStringLiteral(".pellwick-deploy");
        QFile::remove(temporary);
        if (!QDir().mkpath(QFileInfo(to).absolutePath()) || !QFile::copy(from, temporary)) {
            fail(QStringLiteral("cannot copy \"%1\" to \"%2\"").arg(from, temporary));
            return false;
        }
        QFile copy(temporary);
        if (!copy.open(QIODevice::ReadWrite) || !copy.setFileTime(a.lastModified(), QFileDevice::FileModificationTime)) {
            fail(QStringLiteral("cannot set the time of \"%1\"").arg(temporary));
            return false;
        }
        copy.close();
        if (!Platform::replaceFile(temporary, to)) {
            QFile::remove(temporary);
            fail(QStringLiteral("cannot put \"%1\" in place").arg(to));
            return false;
        }
        writeText(stdout, QStringLiteral("placed   %1\n").arg(rel));
        return true;
    }

    bool remove(const QString &rel)
    {
        const QString path = QDir(dest).filePath(rel);
        if (!QFileInfo::exists(path))
            return true;
        if (!QFile::remove(path)) {
            fail(QStringLiteral("cannot remove \"%1\"").arg(path));
            return false;
        }
        writeText(stdout, QStringLiteral("removed  %1\n").arg(rel));
        return true;
    }

private:
    QString stage, dest;
};

int deployLocal(const QString &stage, const QString &dest, const QStringList &files, bool deleteOthers)
{
    if (!QDir().mkpath(dest)) {
        fail(QStringLiteral("cannot make the folder \"%1\"").arg(dest));
        return ExitError;
    }
    LocalTarget target(stage, dest);
    for (const QString &f : files) {
        if (!target.place(f))
            return ExitError;
    }
    const QString mirrors = OwnNames::mirrorList();
    if (QFileInfo::exists(QDir(stage).filePath(mirrors)) && !target.place(mirrors))
        return ExitError;
    // A name the release does not have is removed at the server too: a stale signature or
    // compressed copy beside the new manifest would be served with it.
    for (const QString &name : releaseNames()) {
        const bool ok = QFileInfo::exists(QDir(stage).filePath(name)) ? target.place(name) : target.remove(name);
        if (!ok)
            return ExitError;
    }
    if (deleteOthers) {
        QSet<QString> keep(files.begin(), files.end());
        keep.insert(mirrors);
        for (const QString &name : releaseNames())
            keep.insert(name);
        for (const QString &f : gameFiles(dest)) {
            if (!keep.contains(f) && !target.remove(f))
                return ExitError;
        }
        if (!QFileInfo::exists(QDir(stage).filePath(mirrors)) && !target.remove(mirrors))
            return ExitError;
    }
    return ExitOk;
}

bool rsync(const QStringList &args)
{
    const QString program = qEnvironmentVariableIsSet("PELLWICK_RSYNC") ? qEnvironmentVariable("PELLWICK_RSYNC")
                                                                        : QStringLiteral("rsync");
    writeText(stderr, QStringLiteral("%1 %2\n").arg(program, args.join(QLatin1Char(' '))));
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    if (!p.waitForStarted(-1) || !p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        fail(QStringLiteral("%1 failed (%2); the server may hold part of the new files, but still the old "
                            "manifest: run deploy again").arg(program, p.errorString()));
        return false;
    }
    return true;
}

int deployRemote(const QString &stage, const QString &dest, const QStringList &files, bool deleteOthers)
{
    const QString from = QDir(stage).absolutePath() + QLatin1Char('/');
    const QString to = dest.endsWith(QLatin1Char('/')) ? dest : dest + QLatin1Char('/');
    // The release's files by name, relative to the stage (rsync's "/./" marks where the path
    // it keeps at the destination begins).
    QStringList first{QStringLiteral("-a"), QStringLiteral("--relative")};
    for (const QString &f : files)
        first << QDir(stage).absolutePath() + QStringLiteral("/./") + f;
    if (!rsync(first << to))
        return ExitError;
    if (QFileInfo::exists(from + OwnNames::mirrorList())
        && !rsync({QStringLiteral("-a"), from + OwnNames::mirrorList(), to}))
        return ExitError;
    // --delete-missing-args: a name the release lacks (no signature) is deleted at the server.
    QStringList last{QStringLiteral("-a"), QStringLiteral("--delete-missing-args")};
    for (const QString &name : releaseNames())
        last << from + name;
    if (!rsync(last << to))
        return ExitError;
    // Deletes only: --existing and --ignore-existing together transfer nothing.
    if (deleteOthers
        && !rsync({QStringLiteral("-a"), QStringLiteral("--delete"), QStringLiteral("--existing"),
                   QStringLiteral("--ignore-existing"), from, to}))
        return ExitError;
    return ExitOk;
}

}

int runDeploy(const QString &stage, const QString &dest, bool deleteOthers)
{
    if (!QFileInfo(stage).isDir()) {
        fail(QStringLiteral("\"%1\" is not a folder").arg(stage));
        return ExitError;
    }
    QStringList files;
    if (!releaseFiles(stage, &files))
        return ExitError;
    const int result = isRemote(dest) ? deployRemote(stage, dest, files, deleteOthers)
                                      : deployLocal(stage, dest, files, deleteOthers);
    std::fflush(stdout);
    if (result == ExitOk)
        writeText(stderr, QStringLiteral("Deployed %1 to %2; check it with: pellwick-manifest check <server address>\n")
                              .arg(QDir::toNativeSeparators(stage), dest));
    return result;
}
