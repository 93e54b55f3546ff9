#pragma once

// Which system's rules a file name is judged by. Names in the manifest come from the network
// and the launcher runs elevated, so a name must stay a plain name under the rules of the
// system that will open it.
enum class PathRules {
    Posix,   // what escapes on any system: separators "/" and "\", "..", drive letters, controls
    Windows, // Posix, plus what Windows turns into a device or into another name
};

// The rules of the system this build runs on; set in pathrules_unix.cpp or pathrules_win.cpp.
PathRules nativePathRules();
