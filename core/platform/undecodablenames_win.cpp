// Windows names are UTF-16 and Qt lists every one of them; a lone surrogate among them is
// caught where names are checked.
#include "core/platform/undecodablenames.h"

namespace Platform {

QStringList undecodableNames(const QString &)
{
    return QStringList();
}

}
