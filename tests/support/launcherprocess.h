#pragma once

#include "support/tiedprocess.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The real launcher executable, copied into a game folder as "Pellwick.exe" (its name there)
// and run from it with a private HOME. It is watched through its debug output: the trace lines
// of the update slots ("Updater::Stage2", "Downloader::DownloadFile <url>") and, in the logging
// category "pellwick.status", every status text the window shows. The output goes to a file
// rather than a pipe: a launcher that replaces itself starts its successor detached, and the
// successor writes into the same file after the first process has ended. Every line carries
// the id of the process that wrote it. Each query reads what has been written since the last.
class LauncherProcess : public QObject
{
    Q_OBJECT

public:
    LauncherProcess(const QString &launcherBinary, const QString &gameFolder, const QString &home,
                    QObject *parent = nullptr);
    // Kills every launcher still running from the game folder, a successor included; a
    // launcher never ends by itself after an update.
    ~LauncherProcess() override;

    // Command-line arguments for the next start.
    void setArguments(const QStringList &arguments) { args = arguments; }
    // Copies the binary into the game folder (replacing an older copy) and starts it there.
    bool start(QString *error = nullptr);
    // Kills the started launcher and any successor it started.
    void kill();
    // Whether the launcher started by start() runs; a successor is not this process.
    bool isRunning() const;
    QProcess &process() { return child; }
    // The id of the process that start() started, also after it has ended.
    qint64 processId() const { return startedPid; }
    QString imagePath() const;

    // Live (not zombie) processes whose executable lies in the game folder: the started
    // launcher and any successor, also after their images were renamed or deleted. A fork that
    // is about to run another program is not counted.
    QList<qint64> runningLaunchers() const;
    // The path a process was started as, and its arguments, from /proc.
    static QStringList commandLine(qint64 pid);
    // The executable of a process ("... (deleted)" once removed); empty when it is gone.
    static QString executable(qint64 pid);

    // Status texts in the order shown, and the lines of the default category (the trace);
    // pid 0 takes every process's lines, another pid only that process's.
    QStringList statusLines(qint64 pid = 0) const;
    QStringList traceLines(qint64 pid = 0) const;
    bool hasStatus(const QString &text, qint64 pid = 0) const { return statusLines(pid).contains(text); }
    // Trace lines equal to line or beginning with line followed by a space.
    int traceCount(const QString &line, qint64 pid = 0) const;
    // The processes that wrote a status text, in the order of their first one.
    QList<qint64> statusWriters() const;
    // Everything the launcher wrote, for a failure report.
    QString output() const;

private:
    struct Line
    {
        qint64 pid;
        QString text;
    };

    void readOutput() const;
    void takeLine(const QByteArray &line) const;
    static QStringList textsOf(const QList<Line> &lines, qint64 pid);

    QString binary;
    QString gameFolder;
    QString home;
    QStringList args;
    TiedProcess child;
    qint64 startedPid = 0;
    QTemporaryDir outputDir;
    QString outputFile;
    // What has been read of the output file so far; queries are const and read on.
    mutable qint64 outputRead = 0;
    mutable QByteArray pending;
    mutable QByteArray everything;
    mutable QList<Line> status;
    mutable QList<Line> trace;
};
