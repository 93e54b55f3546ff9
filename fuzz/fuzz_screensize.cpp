// The client's "host.ini": whatever it holds, the size saved is the one read next, and saving
// the same size again changes no byte.
#include "fuzz/fuzzcheck.h"

#include "core/settings/screensize.h"

#include <QDir>
#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!Fuzz::writeFile(QStringLiteral("host.ini"), Fuzz::bytes(data, size)))
        return 0;
    const QString path = QDir(Fuzz::folder()).filePath(QStringLiteral("host.ini"));
    const QString before = ScreenSize::load(path);
    FUZZ_CHECK(before.isEmpty() || before == QLatin1String(ScreenSize::Small) || before == QLatin1String(ScreenSize::Large));
    const QString chosen = QLatin1String(before == QLatin1String(ScreenSize::Small) ? ScreenSize::Large : ScreenSize::Small);
    FUZZ_CHECK(ScreenSize::save(path, chosen) == ScreenSize::SaveResult::Written);
    FUZZ_CHECK(ScreenSize::load(path) == chosen);
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::ReadOnly));
    const QByteArray first = f.readAll();
    f.close();
    FUZZ_CHECK(ScreenSize::save(path, chosen) == ScreenSize::SaveResult::Written);
    FUZZ_CHECK(f.open(QIODevice::ReadOnly));
    FUZZ_CHECK(f.readAll() == first);
    return 0;
}
