#pragma once

#include <QString>
#include <QTemporaryDir>

// A fresh, empty game folder that is the working folder while it lives (the launcher works
// with paths relative to the game folder); the folder before it is the working folder again
// afterwards, and the game folder is removed.
class GameFolder
{
public:
    GameFolder();
    ~GameFolder();
    GameFolder(const GameFolder &) = delete;
    GameFolder &operator=(const GameFolder &) = delete;

    // Whether the folder was made and is the working folder.
    bool isValid() const { return entered; }
    QString path() const { return dir.path(); }

private:
    QTemporaryDir dir;
    QString previous;
    bool entered = false;
};
