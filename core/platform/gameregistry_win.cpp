// The game client's key in the current user's registry hive, through Qt's native settings
// format: QSettings stores an int as REG_DWORD and a QString as REG_SZ, the types the client
// reads, and returns a value of either type by name. QSettings opens its key for writing and so
// creates it even when only reading; the key is therefore handed to QSettings only once it
// exists or a value is written, so that a dialog closed without saving leaves no trace.

#include "core/platform/gameregistry.h"

#include <QSettings>

#include <windows.h>

namespace Platform {

namespace {

const wchar_t KeyPath[] = L"Software\\Quorvel\\Varnholt\\Config";

class LazyRegistryKey : public GameRegistryKey
{
public:
    QVariant value(const QString &name, const QVariant &defaultValue) const override
    {
        if (!opened && !exists())
            return defaultValue;
        return open().value(name, defaultValue);
    }

    void setValue(const QString &name, const QVariant &value) override
    {
        open().setValue(name, value);
    }

    bool sync() override
    {
        return !opened || opened->sync();
    }

private:
    static bool exists()
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, KeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

    SettingsRegistryKey &open() const
    {
        if (!opened) {
            opened = std::make_unique<SettingsRegistryKey>(std::make_unique<QSettings>(
                QStringLiteral("HKEY_CURRENT_USER\\Software\\Quorvel\\Varnholt\\Config"),
                QSettings::NativeFormat));
        }
        return *opened;
    }

    mutable std::unique_ptr<SettingsRegistryKey> opened;
};

}

std::unique_ptr<GameRegistryKey> openGameRegistryKey()
{
    return std::make_unique<LazyRegistryKey>();
}

}
