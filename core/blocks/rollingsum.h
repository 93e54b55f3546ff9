#pragma once

#include <QtGlobal>

// The weak checksum of a block map: a polynomial over the window's bytes modulo 2^64, each byte
// first spread over 64 bits by a fixed table, so that the upper 32 bits (what the map keeps) mix
// every byte of the window. It rolls: moving the window one byte on costs two multiplications,
// which is what lets the scanner test every offset of an old copy.
namespace RollingSum {

constexpr quint64 Base = 0x9E3779B97F4A7C15ull; // odd, so that every power of it is too

// The 256 byte values spread by splitmix64 (entry b is the (b + 1)-th output from seed 0).
const quint64 *byteTable();

// The map keeps the upper half: the lower bits of a power series modulo 2^64 mix poorly.
inline quint32 weakOf(quint64 sum) { return quint32(sum >> 32); }

class Window
{
public:
    explicit Window(qint64 length);

    qint64 length() const { return size; }
    // The sum of data[0 .. length) for a full window.
    quint64 sum(const uchar *data) const { return sumOf(data, size); }
    // The sum of data[0 .. n) for a window of n bytes (a file's last, short block).
    quint64 sumOf(const uchar *data, qint64 n) const;
    // The sum of the window one byte on: `out` leaves at the front, `in` enters at the back.
    quint64 roll(quint64 sum, uchar out, uchar in) const
    {
        return (sum - table[out] * topPower) * Base + table[in];
    }

private:
    const quint64 *table;
    qint64 size;
    quint64 topPower; // Base^(length - 1)
};

} // namespace RollingSum
