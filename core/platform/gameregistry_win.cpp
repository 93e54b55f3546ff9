// The game client's key in the current user's registry hive, through Qt's native settings
// format: QSettings stores an int as REG_DWORD and a QString as REG_SZ, the types the client
// reads, and returns a value of either type by name. The key is created on the first write.

#include "core/platform/gameregistry.h"

#include <QSettings>

namespace {

class NativeKey : public Platform::GameRegistryKey
{
public:
    NativeKey()
        : m_settings(QStringLiteral("HKEY_CURRENT_USER\\Software\\Quorvel\\Varnholt\\Config"),
                     QSettings::NativeFormat)
    {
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
    return std::make_unique<NativeKey>();
}

} // namespace Platform
