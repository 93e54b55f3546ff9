/*
 * Passes reads and writes of named values to a QSettings object that the key owns.
 */
#include "core/platform/gameregistry.h"

#include <QSettings>

namespace Platform {

SettingsRegistryKey::SettingsRegistryKey(std::unique_ptr<QSettings> settings)
    : settings(std::move(settings))
{
}

// Defined here because unique_ptr needs the complete QSettings type to delete it.
SettingsRegistryKey::~SettingsRegistryKey() = default;

QVariant SettingsRegistryKey::value(const QString &name, const QVariant &defaultValue) const
{
    return settings->value(name, defaultValue);
}

void SettingsRegistryKey::setValue(const QString &name, const QVariant &value)
{
    settings->setValue(name, value);
}

bool SettingsRegistryKey::sync()
{
    // Syncing first lets status include errors from this write.
    settings->sync();
    return settings->status() == QSettings::NoError;
}

}
