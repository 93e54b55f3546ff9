#pragma once

class QFile;

namespace Platform {

// Asks the system to put the bytes written to an open file on the disk itself, not only in
// its cache: after a power cut a renamed file must not stand for bytes that never got there.
// False when the system refused (the file is then not known to be on the disk).
bool flushToDisk(QFile &file);

}
