#pragma once

namespace Platform {

// True on Windows 7 and later, where the game's fix-up script is meant to run.
bool isWindows7OrLater();

}
