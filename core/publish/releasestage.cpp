#include "core/publish/releasestage.h"

#include "core/platform/hardlink.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString ChangedWhilePublished = QStringLiteral(
    "changed while it was published; run again once nothing writes to the folder");

// Copies in blocks, so a large archive never sits whole in memory; false on any short read or
// write.
bool copyBytes(const QString &from, const QString &to, qint64 expectedSize, QString *error)
{
    QFile in(from), out(to);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot be read: %1").arg(in.errorString());
        return false;
    }
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot be written into the stage: %1").arg(out.errorString());
        return false;
    }
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0) {
            *error = QStringLiteral("cannot be read: %1").arg(in.errorString());
            return false;
        }
        if (n == 0)
            break;
        if (out.write(buffer.constData(), n) != n) {
            *error = QStringLiteral("cannot be written into the stage: %1").arg(out.errorString());
            return false;
        }
        total += n;
    }
    if (total != expectedSize) {
        *error = ChangedWhilePublished;
        return false;
    }
    // Kept so that a quick check (rsync's, deploy's) sees an unchanged file as unchanged; set
    // once every byte is written, or the last write would move it again.
    out.flush();
    out.setFileTime(QFileInfo(from).lastModified(), QFileDevice::FileModificationTime);
    out.close();
    if (out.error() != QFileDevice::NoError) {
        *error = QStringLiteral("cannot be written into the stage: %1").arg(out.errorString());
        return false;
    }
    return true;
}

}

QString stageFolderProblem(const QString &stage)
{
    const QFileInfo fi(stage);
    if (!fi.exists())
        return QString();
    if (!fi.isDir())
        return QStringLiteral("\"%1\" exists and is not a folder").arg(stage);
    if (!QDir(stage).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty())
        return QStringLiteral("\"%1\" is not empty; every release is published into a new, empty folder").arg(stage);
    return QString();
}

StageResult stageFiles(const QString &src, const QList<ScannedFile> &files, const QString &stage, bool hardLink)
{
    StageResult result;
    const QDir from(src), to(stage);
    for (const ScannedFile &f : files) {
        const QString source = from.filePath(f.path);
        const QString target = to.filePath(f.path);
        if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
            result.problems.append({f.path, QStringLiteral("its folder cannot be made in the stage")});
            continue;
        }
        const Platform::FileStat before = Platform::statFile(source);
        if (before.kind != Platform::FileStat::Kind::Regular || before.size != f.size) {
            result.problems.append({f.path, ChangedWhilePublished});
            continue;
        }
        // A link to another file inside the folder is published as a copy of it: linking the
        // link's target would work too, but a copy keeps the stage independent of the link.
        const bool linked = hardLink && !QFileInfo(source).isSymLink() && Platform::hardLink(source, target);
        QString error;
        if (!linked && !copyBytes(source, target, f.size, &error)) {
            result.problems.append({f.path, error});
            continue;
        }
        const Platform::FileStat after = Platform::statFile(source);
        // A hard link changes the file's change time itself, so only its contents' marks count.
        const bool same = linked ? after.size == before.size && after.modified == before.modified
                                 : after == before;
        if (!same) {
            result.problems.append({f.path, ChangedWhilePublished});
            continue;
        }
        result.files.append({f.path, linked, Platform::statFile(target)});
    }
    return result;
}

QList<PublishProblem> changedSinceStaged(const QString &stage, const QList<StagedFile> &files)
{
    QList<PublishProblem> problems;
    const QDir dir(stage);
    for (const StagedFile &f : files) {
        const Platform::FileStat now = Platform::statFile(dir.filePath(f.path));
        if (now.size != f.stat.size || now.modified != f.stat.modified || now.fileId != f.stat.fileId)
            problems.append({f.path, ChangedWhilePublished});
    }
    return problems;
}
