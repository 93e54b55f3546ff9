#pragma once

namespace Platform {

// Lets the calling thread yield to the window's thread: background work such as hashing the
// game folder must never make the window stutter.
void lowerCurrentThreadPriority();

}
