#pragma once

#include <QtGlobal>

// A run of bytes of a file: length bytes from offset on.
struct ByteRange
{
    qint64 offset = 0;
    qint64 length = 0;
    qint64 end() const { return offset + length; }
    bool operator==(const ByteRange &o) const { return offset == o.offset && length == o.length; }
};
