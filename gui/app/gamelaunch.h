#pragma once

class QWidget;

// Starts the game client "./Main.exe" detached, in the working folder (the game folder), and
// asks the event loop to quit. When the client file is missing, shows the notice "Không tìm
// thấy file Main.exe" over noticeParent (or on its own when there is none) instead.
void launchGameClient(QWidget *noticeParent);
