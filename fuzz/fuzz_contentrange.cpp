// The Content-Range header of a range answer: an accepted one describes a range inside its
// total, and written back in the form servers use it reads as the same range.
#include "fuzz/fuzzcheck.h"

#include "core/net/transferpolicy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray header = Fuzz::bytes(data, size);
    const TransferPolicy::ContentRange range = TransferPolicy::parseContentRange(header);
    for (const qint64 asked : {qint64(-1), qint64(0), range.first})
        TransferPolicy::judge(206, asked, header, range.total);
    if (!range.valid)
        return 0;
    FUZZ_CHECK(range.first >= 0 && range.first <= range.last);
    FUZZ_CHECK(range.total == -1 || range.last < range.total);
    const QByteArray written = "bytes " + QByteArray::number(range.first) + '-' + QByteArray::number(range.last) + '/'
        + (range.total < 0 ? QByteArray("*") : QByteArray::number(range.total));
    const TransferPolicy::ContentRange again = TransferPolicy::parseContentRange(written);
    FUZZ_CHECK(again.valid && again.first == range.first && again.last == range.last && again.total == range.total);
    return 0;
}
