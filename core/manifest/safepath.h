#pragma once

#include "core/platform/pathrules.h"

#include <QString>

// Names in the manifest come from the network and the launcher runs elevated, so a name is
// used only when it certainly stays inside the game folder.

// True when relativePath (dir + file of a manifest entry) names a file inside the game folder
// under the given rules. Both "/" and "\" separate components; every component must be a
// plain name: not empty, not "." or "..", no ":", no control characters, and valid Unicode (no
// unpaired surrogate). Windows rules also refuse reserved device names (CON, NUL, COM1, LPT1,
// ... with any extension, and with blanks around the name), components ending in "." or " "
// (Windows strips those, so the name would alias another), names of the 8.3 alias shape
// ("PELLWI~1.EXE", which opens the long name it stands for) and the characters < > " | ? *.
bool isSafeGamePath(const QString &relativePath, PathRules rules);
bool isSafeGamePath(const QString &relativePath);

// True when name holds no unpaired surrogate. Such a name has no UTF-8 form, and every
// conversion makes another name of it (Qt's drops the lone half), so the file it would land
// on is not the one listed.
bool isValidUnicodeName(const QString &name);

// True for a name of the shape of the 8.3 alias Windows gives a long name on volumes that make
// them: at most eight characters ending in "~" and a number, then at most one dot and three
// more ("PELLWI~1.EXE"). Such a name opens the long name it stands for, which may be one of the
// launcher's own files or another listed one; no game needs to name one.
bool isShortNameAlias(const QString &name);
