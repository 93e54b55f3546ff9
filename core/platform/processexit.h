#pragma once

// Ends the process at once with the given code, the way the C runtime's exit() is meant to be
// used by the launcher: no teardown, no waiting for the download worker or the hashing pool,
// whose threads may be busy. Buffered output is flushed first. Nothing else is given back:
// a caller holding the game folder's lock releases it first, or its file stays behind.
[[noreturn]] void endProcessNow(int code);
