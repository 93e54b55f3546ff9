// There is no Windows version to ask outside Windows. This stand-in reports "Windows 7 or
// later" so that start-up takes the same path as on every supported Windows release.

#include "core/platform/osversion.h"

namespace Platform {

bool isWindows7OrLater()
{
    return true;
}

} // namespace Platform
