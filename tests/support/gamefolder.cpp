/*
 * Enters a temporary folder, and leaves it before member dir removes it.
 */
#include "support/gamefolder.h"

#include <QDir>

GameFolder::GameFolder()
    : previous(QDir::currentPath())
{
    entered = dir.isValid() && QDir::setCurrent(dir.path());
}

GameFolder::~GameFolder()
{
    QDir::setCurrent(previous);
}
