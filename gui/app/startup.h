#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QApplication;

// The launcher's start-up, run from the game folder (the working folder): starts a second game
// client straight away when one is already running, otherwise ends quietly when another live
// launcher is updating the folder, refreshes the desktop shortcut and shows the window until
// the event loop ends. In a folder that cannot be written the window opens all the same, says
// so, lets the game be played and fetches nothing. Returns the process exit code.
int runLauncher(QApplication &app);

// Top-left corner that centres a window on a screen of the given size. Halves truncate toward
// zero and the screen's own origin is not added, as the window was always placed.
QPoint centredPosition(const QSize &screen, const QSize &window);
