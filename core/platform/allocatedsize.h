#pragma once

#include <QString>

namespace Platform {

// The bytes of disk a file takes now, which for a sparse file (one resized to its full length
// and written in places) is less than its length; -1 when it cannot be looked at. What a file
// still needs of the disk to be written in full is its length less this.
qint64 allocatedSize(const QString &path);

}
