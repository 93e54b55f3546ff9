#pragma once

#include <QString>

namespace Platform {

// Makes target a second name of the file source (a hard link); both lie on one volume. False,
// creating nothing, when the file system cannot (another volume, FAT, no permission).
bool hardLink(const QString &source, const QString &target);

}
