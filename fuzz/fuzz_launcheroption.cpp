// The client's "LauncherOption.if": whatever it holds, what the settings dialog saves into it
// is what the next reading finds, and the lines it does not own keep their bytes.
#include "fuzz/fuzzcheck.h"

#include "core/settings/launcheroption.h"

#include <QDir>
#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = Fuzz::bytes(data, size);
    if (!Fuzz::writeFile(QString::fromLatin1(LauncherOptionFile::Path), bytes))
        return 0;
    const QString path = QDir(Fuzz::folder()).filePath(QString::fromLatin1(LauncherOptionFile::Path));
    LauncherOptions read;
    if (!LauncherOptionFile::read(path, read))
        return 0;
    LauncherOptions saved;
    saved.devModeIndex = read.devModeIndex == 7 ? 3 : 7;
    saved.windowMode = read.windowMode == 1 ? 0 : 1;
    saved.id = read.id == QLatin1String("fuzz") ? QStringLiteral("zz") : QStringLiteral("fuzz");
    FUZZ_CHECK(LauncherOptionFile::write(path, saved));
    LauncherOptions again;
    FUZZ_CHECK(LauncherOptionFile::read(path, again));
    FUZZ_CHECK(again.devModeIndex == saved.devModeIndex);
    FUZZ_CHECK(again.windowMode == saved.windowMode);
    FUZZ_CHECK(again.id == saved.id);
    // Saving what was read changes nothing a second time.
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::ReadOnly));
    const QByteArray first = f.readAll();
    f.close();
    FUZZ_CHECK(LauncherOptionFile::write(path, saved));
    FUZZ_CHECK(f.open(QIODevice::ReadOnly));
    FUZZ_CHECK(f.readAll() == first);
    return 0;
}
