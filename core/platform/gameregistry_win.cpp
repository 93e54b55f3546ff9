// The game client's key in the current user's registry hive, through Qt's native settings
// format: QSettings stores an int as REG_DWORD and a QString as REG_SZ, the types the client
// reads, and returns a value of either type by name. The key is created on the first write.

#include "core/platform/gameregistry.h"

#include <QSettings>

namespace Platform {

std::unique_ptr<GameRegistryKey> openGameRegistryKey()
{
    return std::make_unique<SettingsRegistryKey>(std::make_unique<QSettings>(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Quorvel\\Varnholt\\Config"), QSettings::NativeFormat));
}

}
