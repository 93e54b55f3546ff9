#pragma once

#include <QString>

#include <atomic>

// MD5 digest of a file's whole content as 32 lower-case hexadecimal digits. Empty when the
// file does not exist, cannot be opened or read (a folder, for one), or when *cancelled turns
// true while it is being read. The file is streamed, so its size does not matter.
QString FileMd5(const QString &file, const std::atomic<bool> *cancelled = nullptr);
