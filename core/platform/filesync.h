#pragma once

#include <QStringList>
#include <QVector>

#include <functional>

class QFile;

namespace Platform {

// Asks the system to put the bytes written to an open file on the disk itself, not only in
// its cache: after a power cut a renamed file must not stand for bytes that never got there.
// False when the system refused (the file is then not known to be on the disk).
bool flushToDisk(QFile &file);

// The same for closed files, many at once, for the price of as few flushes as the system
// allows: on Linux one file system sync for all files on one file system, elsewhere one flush
// per file. Entry i is true when the bytes of paths[i] are known to be on the disk.
QVector<bool> flushFilesToDisk(const QStringList &paths);

// Called with the path of each file about to be flushed by either function above, on the
// thread that flushes; when it returns false that file's flush fails as a refusing disk's
// would. Lets tests see the order of flushes and renames and make a flush fail. None is set
// unless one is installed; installing an empty function removes it.
using FlushObserver = std::function<bool(const QString &path)>;
void setFlushObserver(FlushObserver observer);
// The installed observer's verdict on path; true without one.
bool flushAllowed(const QString &path);

}
