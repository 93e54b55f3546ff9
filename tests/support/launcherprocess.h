#pragma once

#include "support/tiedprocess.h"

#include <QObject>
#include <QString>
#include <QStringList>

// The real launcher executable, copied into a game folder as "Pellwick.exe" (its name there)
// and run from it with a private HOME. It is watched through its debug output: the trace lines
// of the update slots ("Updater::Stage2", "Downloader::DownloadFile <url>") and, in the logging
// category "pellwick.status", every status text the window shows. The output is read as it
// arrives while the calling thread runs an event loop (QTRY_*, QSignalSpy::wait).
class LauncherProcess : public QObject
{
    Q_OBJECT

public:
    LauncherProcess(const QString &launcherBinary, const QString &gameFolder, const QString &home,
                    QObject *parent = nullptr);
    // Kills a launcher still running; it never ends by itself after an update.
    ~LauncherProcess() override;

    // Copies the binary into the game folder (replacing an older copy) and starts it there.
    bool start(QString *error = nullptr);
    void kill();
    bool isRunning() const;
    QProcess &process() { return child; }
    QString imagePath() const;

    // Status texts in the order shown, and the lines of the default category (the trace).
    QStringList statusLines() const { return status; }
    QStringList traceLines() const { return trace; }
    bool hasStatus(const QString &text) const { return status.contains(text); }
    // Trace lines equal to line or beginning with line followed by a space.
    int traceCount(const QString &line) const;
    // Everything the launcher wrote, for a failure report.
    QString output() const { return QString::fromUtf8(everything); }

private:
    void readOutput();
    void takeLine(const QByteArray &line);

    QString binary;
    QString gameFolder;
    QString home;
    TiedProcess child;
    QByteArray pending;
    QByteArray everything;
    QStringList status;
    QStringList trace;
};
