#pragma once

#include "core/platform/filestat.h"

#include <QString>

#include <atomic>

// A file's MD5 with what the file system said about the file as it was read.
struct FileDigest
{
    QString md5;             // 32 lower-case hexadecimal digits; empty when not read whole
    Platform::FileStat stat; // taken before reading: Missing, Regular or Other
    bool stable = false;     // the same stat after reading: md5 is the content stat describes
};

// Reads a regular file (links followed) whole and digests it. Anything else (a folder, FIFO,
// device, or a link to one) is never opened. md5 is empty when the file is missing or not
// regular, cannot be opened, a read fails part-way, or *cancelled turns true.
FileDigest digestFile(const QString &file, const std::atomic<bool> *cancelled = nullptr);

// digestFile's md5 alone.
QString FileMd5(const QString &file, const std::atomic<bool> *cancelled = nullptr);
