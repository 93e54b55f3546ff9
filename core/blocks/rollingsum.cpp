#include "core/blocks/rollingsum.h"

namespace RollingSum {

const quint64 *byteTable()
{
    static const struct Table
    {
        quint64 v[256];
        Table()
        {
            quint64 state = 0;
            for (quint64 &x : v) {
                state += 0x9E3779B97F4A7C15ull;
                quint64 z = state;
                z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
                z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
                x = z ^ (z >> 31);
            }
        }
    } table;
    return table.v;
}

Window::Window(qint64 length) : table(byteTable()), size(length), topPower(1)
{
    for (qint64 i = 1; i < length; ++i)
        topPower *= Base;
}

quint64 Window::sumOf(const uchar *data, qint64 n) const
{
    // Four interleaved Horner chains (one chain is bound by the multiplier's latency). The
    // window is read as if led by zeros up to a multiple of four, which adds nothing to the sum.
    const quint64 b4 = Base * Base * Base * Base;
    quint64 lane[4] = {0, 0, 0, 0};
    const qint64 head = n % 4;
    for (qint64 i = 0; i < head; ++i)
        lane[4 - head + i] = table[data[i]];
    quint64 a = lane[0], b = lane[1], c = lane[2], d = lane[3];
    for (qint64 i = head; i < n; i += 4) {
        a = a * b4 + table[data[i]];
        b = b * b4 + table[data[i + 1]];
        c = c * b4 + table[data[i + 2]];
        d = d * b4 + table[data[i + 3]];
    }
    return ((a * Base + b) * Base + c) * Base + d;
}

} // namespace RollingSum
