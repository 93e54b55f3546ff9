// The record of the newest accepted release in the game folder: whatever it holds, the value
// read is never negative, and a higher timestamp accepted reads back as itself.
#include "fuzz/fuzzcheck.h"

#include "core/release/rollbackstore.h"

#include <QFile>

#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!Fuzz::writeFile(RollbackStore::fileName(), Fuzz::bytes(data, size)))
        return 0;
    RollbackStore store(Fuzz::folder());
    const qint64 kept = store.highest();
    FUZZ_CHECK(kept >= 0);
    FUZZ_CHECK(store.allows(kept));
    FUZZ_CHECK(kept == 0 || !store.allows(kept - 1));
    QString reason;
    if (kept > 0)
        FUZZ_CHECK(!store.accept(kept - 1, &reason) && store.highest() == kept);
    if (kept < std::numeric_limits<qint64>::max()) {
        FUZZ_CHECK(store.accept(kept + 1, &reason));
        FUZZ_CHECK(store.highest() == kept + 1);
    }
    return 0;
}
