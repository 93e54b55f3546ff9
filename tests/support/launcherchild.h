#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>

class QApplication;

// Runs the real launcher start-up in a child copy of the test binary, inside a given game
// folder, so paths that end the process (exit code 0 at once) can be checked from outside.
// The child's scenario drives the launcher from a timer: it finds the window or a dialog,
// reports what it sees on stdout as "key=value" lines, and clicks.
namespace LauncherChild {

// In main(): when argv asks for a child scenario, runs it and returns true with its exit code.
using Scenario = std::function<int(QApplication &)>;
bool runIfChild(int argc, char *argv[], const QMap<QString, Scenario> &scenarios, int *exitCode);

struct Result
{
    int exitCode = -1;
    bool crashed = false;
    QStringList lines;
    QString value(const QString &key) const;
};

// Starts the scenario with the game folder as working folder and HOME as given; waits for it.
// display: the X display to run on ("" keeps the test's own).
Result run(const QString &scenario, const QString &gameFolder, const QString &home, int timeoutMs = 30000,
           const QString &display = QString());

// Calls f every 50 ms until it returns true.
void poll(QObject *context, std::function<bool()> f);

// Prints one "key=value" line for the parent.
void report(const QString &key, const QString &value);

}
