#pragma once

#include <QString>
#include <QVariant>

#include <memory>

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
};

std::unique_ptr<GameRegistryKey> openGameRegistryKey();

}
