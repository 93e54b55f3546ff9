#pragma once

#include <string>

namespace Platform {

// Identifier of the first running process (in the system's listing order) whose executable
// file name, without its folder, equals exeName exactly: same length, same characters, same
// case. Returns 0 when there is none or the process list cannot be read.
int findProcessId(const std::wstring &exeName);

}
