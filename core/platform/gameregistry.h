#pragma once

#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

namespace Platform {

// One opening of the game client's settings key
// "HKEY_CURRENT_USER\Software\Quorvel\Varnholt\Config". The key is created by the first
// write; writes reach storage at the latest when the object is destroyed.
class GameRegistryKey
{
public:
    virtual ~GameRegistryKey() = default;

    // The named value whatever its stored type, or defaultValue when it is missing.
    virtual QVariant value(const QString &name, const QVariant &defaultValue) const = 0;
    // An int is stored as a DWORD value, a QString as a string value.
    virtual void setValue(const QString &name, const QVariant &value) = 0;
    // Makes the values set so far reach storage; false when storage refused any of them.
    virtual bool sync() = 0;
};

// A key kept by QSettings: the registry itself on Windows, its stand-in file elsewhere.
class SettingsRegistryKey : public GameRegistryKey
{
public:
    explicit SettingsRegistryKey(std::unique_ptr<QSettings> settings);
    ~SettingsRegistryKey() override;

    QVariant value(const QString &name, const QVariant &defaultValue) const override;
    void setValue(const QString &name, const QVariant &value) override;
    bool sync() override;

private:
    std::unique_ptr<QSettings> settings;
};

std::unique_ptr<GameRegistryKey> openGameRegistryKey();

}
