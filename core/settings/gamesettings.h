#pragma once

#include "core/platform/gameregistry.h"
#include "core/settings/launcheroption.h"

#include <QString>

#include <functional>
#include <memory>

// Where the installed client build keeps its settings, told by the marker at the start of
// "./Data/zeph.ini".
enum class SettingsScheme {
    DeviceModeRegistry, // marker 1: registry values "UserID", "DisplayDeviceModeIndex", ...
    OptionFile,         // marker 2: "LauncherOption.if" plus the registry's "FramePerSecond"
    ResolutionRegistry, // anything else: registry values "ID", "Resolution", ...
};

// The client's settings in a form that does not depend on the scheme.
struct GameSettings
{
    QString account;
    int resolutionIndex = 0; // 0-based: six-entry list in the registry schemes, ten in OptionFile
    bool color32Bit = true;
    bool soundOn = false;
    bool musicOn = false;
    bool windowMode = false;
    int framesPerSecond = 25; // 25, 60, 120 or 200
};

bool operator==(const GameSettings &a, const GameSettings &b);

namespace GameSettingsFiles {
extern const char Marker[]; // "./Data/zeph.ini"
}

// The scheme for the marker file at path: its first four bytes as a little-endian int32.
SettingsScheme detectSettingsScheme(const QString &markerPath);

// Reads and writes the client's settings under its own value names, types and encodings.
// One store per opening of the settings dialog.
class GameSettingsStore
{
public:
    using KeyOpener = std::function<std::unique_ptr<Platform::GameRegistryKey>()>;

    explicit GameSettingsStore(KeyOpener openKey = Platform::openGameRegistryKey);

    // Reads the marker once; load() and save() use the scheme found here.
    SettingsScheme detectScheme();
    SettingsScheme scheme() const { return detectedScheme; }

    GameSettings load();
    // False when the key or the option file refused the write: the player must not be told
    // that settings were saved when the client will not see them.
    bool save(const GameSettings &settings);

private:
    void readLauncherOptions();
    bool writeLauncherOptions(const LauncherOptions &options);

    KeyOpener keyOpener;
    SettingsScheme detectedScheme = SettingsScheme::ResolutionRegistry;
    LauncherOptions lastOptions; // as last read or written
};
