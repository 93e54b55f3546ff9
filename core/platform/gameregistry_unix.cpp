// Linux stand-in for the game client's registry key: an INI file at
// $HOME/.config/Quorvel/Varnholt.ini whose group "Config" holds the values under the same
// names. INI files keep every value as text; an int comes back as its decimal digits, which
// read as the same number, and text that is not a number reads as 0, as a REG_SZ value does.
// The file and its folder are created on the first write. Written as UTF-8 so an account
// name stays readable in the file.

#include "core/platform/gameregistry.h"

#include <QDir>
#include <QSettings>

namespace {

class IniKey : public Platform::GameRegistryKey
{
public:
    IniKey()
        : m_settings(QDir::homePath() + QStringLiteral("/.config/Quorvel/Varnholt.ini"),
                     QSettings::IniFormat)
    {
        m_settings.setIniCodec("UTF-8");
        m_settings.beginGroup(QStringLiteral("Config"));
    }

    QVariant value(const QString &name, const QVariant &defaultValue) const override
    {
        return m_settings.value(name, defaultValue);
    }

    void setValue(const QString &name, const QVariant &value) override
    {
        m_settings.setValue(name, value);
    }

private:
    QSettings m_settings;
};

} // namespace

namespace Platform {

std::unique_ptr<GameRegistryKey> openGameRegistryKey()
{
    return std::make_unique<IniKey>();
}

} // namespace Platform
