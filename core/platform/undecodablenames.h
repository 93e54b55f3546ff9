#pragma once

#include <QStringList>

namespace Platform {

// The entries of folder whose names are not valid UTF-8, each shown with its undecodable bytes as
// "\xNN". Qt leaves such entries out of its listings altogether, so they are looked for here.
// Empty on Windows, where names are UTF-16 and reach Qt whole.
QStringList undecodableNames(const QString &folder);

}
