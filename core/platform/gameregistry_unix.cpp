// Linux stand-in for the game client's registry key: an INI file at
// $HOME/.config/Quorvel/Varnholt.ini whose group "Config" holds the values under the same
// names. INI files keep every value as text; an int comes back as its decimal digits, which
// read as the same number, and text that is not a number reads as 0, as a REG_SZ value does.
// The file and its folder are created on the first write. Written as UTF-8 so an account
// name stays readable in the file.

#include "core/platform/gameregistry.h"

#include <QDir>
#include <QSettings>

namespace Platform {

std::unique_ptr<GameRegistryKey> openGameRegistryKey()
{
    auto settings = std::make_unique<QSettings>(QDir::homePath() + QStringLiteral("/.config/Quorvel/Varnholt.ini"),
                                                QSettings::IniFormat);
    settings->setIniCodec("UTF-8");
    settings->beginGroup(QStringLiteral("Config"));
    return std::make_unique<SettingsRegistryKey>(std::move(settings));
}

}
