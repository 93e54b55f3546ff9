// Asks Qt for the running Windows version. QOperatingSystemVersion reads the real version
// from the kernel, so it is not fooled by an application manifest that lacks the
// compatibility entries (which makes GetVersionEx report Windows 8 on anything newer).

#include "core/platform/osversion.h"

#include <QOperatingSystemVersion>

namespace Platform {

bool isWindows7OrLater()
{
    return QOperatingSystemVersion::current() >= QOperatingSystemVersion::Windows7;
}

} // namespace Platform
