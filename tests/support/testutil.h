#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QSettings;

class QWidget;

namespace TestUtil {

// The main window's status line as the player reads it, without its bold white markup.
QString statusLine(const QWidget *window);

// Writes bytes to path (creating parent folders); fails the calling test when it cannot.
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);
// size bytes that look like incompressible game data, the same for the same seed.
QByteArray randomBytes(qint64 size, quint32 seed);
// A port on 127.0.0.1 nobody listened on a moment ago, for a server that needs its port named
// (nginx): tests of parallel runs on one machine never take one fixed port.
quint16 freePort();
// What is on disk below root, relative path -> content, hidden files included.
using Files = QMap<QString, QByteArray>;
Files snapshot(const QString &root);
// text with each "\n" as a file written in text mode ends its lines here ("\r\n" on Windows).
QByteArray withSystemLineEnds(QByteArray text);
// Whether this process holds path open; false where that cannot be seen (no /proc).
bool heldOpen(const QString &path);
// Runs a command-line tool with nothing on its input; on failure warns with what it printed.
bool runTool(const QString &program, const QStringList &args);

// Switches the working folder for the lifetime of the object; the launcher works with paths
// relative to the game folder, so tests run it inside a temporary one.
class ScopedCurrentDir
{
public:
    explicit ScopedCurrentDir(const QString &dir);
    ~ScopedCurrentDir();
    ScopedCurrentDir(const ScopedCurrentDir &) = delete;
    ScopedCurrentDir &operator=(const ScopedCurrentDir &) = delete;

private:
    QString previous;
};

// A fresh game folder as the working folder and a fresh home folder as HOME (where the
// settings store keeps its stand-in for the registry), both removed again afterwards.
class GameSandbox
{
public:
    GameSandbox();
    ~GameSandbox();
    GameSandbox(const GameSandbox &) = delete;
    GameSandbox &operator=(const GameSandbox &) = delete;

    bool isValid() const { return home.isValid() && game.isValid(); }
    // The stand-in file of the game's registry key off Windows.
    QString registryFile() const;
    // The game's key as the launcher keeps it: the registry on Windows (emptied for each
    // sandbox), the stand-in file elsewhere; its group "Config" holds the values.
    std::unique_ptr<QSettings> registry() const;
    bool registryExists() const;

    QTemporaryDir home;
    QTemporaryDir game;

private:
    QByteArray previousHome;
    std::unique_ptr<ScopedCurrentDir> inGame;
};

}
