#pragma once

#include <QString>

namespace Platform {

// Moves source over target in one step, replacing target when it exists. Both lie in one
// folder. Fails, leaving target as it was, when target cannot be replaced (on Windows: held
// open by a running game client without delete sharing).
bool replaceFile(const QString &source, const QString &target);

}
