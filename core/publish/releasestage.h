#pragma once

#include "core/publish/folderscan.h"
#include "core/platform/filestat.h"

#include <QList>
#include <QString>

// A release is published into a folder of its own, the stage: the game files are copied (or
// hard-linked) there first and then hashed there, so the manifest describes exactly the bytes
// that are uploaded, whatever happens to the source folder afterwards.

struct StagedFile
{
    QString path;             // relative, "/"-separated
    bool linked = false;      // a hard link to the source file rather than a copy
    Platform::FileStat stat;  // of the staged file once in place
};

struct StageResult
{
    QList<PublishProblem> problems; // any problem: the stage is incomplete and must not be used
    QList<StagedFile> files;
};

// Whether stage may receive a release: absent (it is then created) or an empty folder.
QString stageFolderProblem(const QString &stage);

// Places every file of files (found below src) at the same path below stage: with hardLink, as
// a hard link where the file system allows it, otherwise as a copy that keeps the file's
// modification time. A source file whose size, times or identity change while it is copied is
// a problem ("changed while it was published"), and so is one that cannot be read or written.
StageResult stageFiles(const QString &src, const QList<ScannedFile> &files, const QString &stage, bool hardLink);

// The staged files whose state now differs from what stageFiles recorded (a linked source
// written to since): the manifest no longer describes them.
QList<PublishProblem> changedSinceStaged(const QString &stage, const QList<StagedFile> &files);
