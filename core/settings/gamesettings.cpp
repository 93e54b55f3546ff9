/*
 * Loads and saves game settings in one of three storage layouts, chosen by a number in a marker
 * file. detectScheme stores the choice in detectedScheme, and load and save branch on it, so
 * detection has to come first for the marker to count. Two layouts use registry values under
 * different names; the third keeps account, resolution and window mode in an option file. The
 * frame rate goes through the registry key in all three. The conversions in load and save must
 * mirror each other, or a setting would change with each round trip.
 */
#include "core/settings/gamesettings.h"

#include <QDataStream>
#include <QFile>

namespace GameSettingsFiles {
// A relative path, so it is looked up from the process's current directory.
const char Marker[] = "./Data/zeph.ini";
}

namespace {

const int SixEntryCount = 6;
const int TenEntryCount = 10;
const int DefaultFramesPerSecond = 25;

// A stored text that is not a decimal number counts as 0.
int number(const Platform::GameRegistryKey &key, const char *name, int defaultValue)
{
    return key.value(QLatin1String(name), defaultValue).toInt();
}

QString text(const Platform::GameRegistryKey &key, const char *name)
{
    return key.value(QLatin1String(name), QString()).toString();
}

void setNumber(Platform::GameRegistryKey &key, const char *name, int value)
{
    key.setValue(QLatin1String(name), value);
}

void setText(Platform::GameRegistryKey &key, const char *name, const QString &value)
{
    key.setValue(QLatin1String(name), value);
}

// position is 0-based; anything outside the list selects its first entry.
int listPosition(int position, int count)
{
    // With six entries, 5 is kept, while 6 and -1 both give 0.
    return position >= 0 && position < count ? position : 0;
}

// position is 1-based; checked before subtracting so that INT_MIN cannot overflow.
int listPositionFromOne(int position, int count)
{
    // With six entries, 6 gives 5, while 0 and 7 both give 0.
    return position >= 1 && position <= count ? position - 1 : 0;
}

// Limits a stored frame rate to 25, 60, 120 or 200: a stored 30, or a text that counts as 0,
// becomes 25. Only load applies this; save writes the value it is given.
int knownFramesPerSecond(int value)
{
    return value == 60 || value == 120 || value == 200 ? value : DefaultFramesPerSecond;
}

} // namespace

bool operator==(const GameSettings &a, const GameSettings &b)
{
    // A field added to GameSettings has to be added here too, or a change to it goes unnoticed.
    return a.account == b.account && a.resolutionIndex == b.resolutionIndex
           && a.color32Bit == b.color32Bit && a.soundOn == b.soundOn && a.musicOn == b.musicOn
           && a.windowMode == b.windowMode && a.framesPerSecond == b.framesPerSecond;
}

SettingsScheme detectSettingsScheme(const QString &markerPath)
{
    QFile file(markerPath);
    if (!file.open(QIODevice::ReadOnly))
        return SettingsScheme::ResolutionRegistry;
    QDataStream in(&file);
    // QDataStream reads big-endian by default, which would turn the bytes 01 00 00 00 into
    // 16777216 and miss case 1.
    in.setByteOrder(QDataStream::LittleEndian);
    qint32 marker = 0;
    in >> marker; // fewer than four bytes leave 0
    switch (marker) {
    case 1:
        return SettingsScheme::DeviceModeRegistry;
    case 2:
        return SettingsScheme::OptionFile;
    default:
        return SettingsScheme::ResolutionRegistry;
    }
}

GameSettingsStore::GameSettingsStore(KeyOpener openKey)
    : keyOpener(std::move(openKey))
{
}

SettingsScheme GameSettingsStore::detectScheme()
{
    detectedScheme = detectSettingsScheme(QLatin1String(GameSettingsFiles::Marker));
    return detectedScheme;
}

GameSettings GameSettingsStore::load()
{
    GameSettings s;
    // The opener must return a key, never null: it is dereferenced at once, whatever the scheme.
    const std::unique_ptr<Platform::GameRegistryKey> key = keyOpener();
    s.framesPerSecond = knownFramesPerSecond(number(*key, "FramePerSecond", DefaultFramesPerSecond));

    switch (detectedScheme) {
    case SettingsScheme::OptionFile:
        // Colour, sound and music have no storage in this build and keep their defaults.
        readLauncherOptions();
        s.resolutionIndex = listPositionFromOne(lastOptions.devModeIndex, TenEntryCount);
        s.windowMode = lastOptions.windowMode == 1;
        s.account = lastOptions.id;
        break;
    case SettingsScheme::DeviceModeRegistry:
        s.account = text(*key, "UserID");
        s.resolutionIndex = listPosition(number(*key, "DisplayDeviceModeIndex", 0), SixEntryCount);
        // Any number but 0 turns 32-bit colour on, whereas sound and music are on only for exactly
        // 1.
        s.color32Bit = number(*key, "DisplayColorBit", 1) != 0;
        s.soundOn = number(*key, "SoundOn", 1) == 1;
        s.musicOn = number(*key, "MusicOn", 1) == 1;
        // Here 0 means windowed, the reverse of "WindowMode" in the next scheme, so a missing
        // value gives a window here and full screen there.
        s.windowMode = number(*key, "FullScreenMode", 0) == 0;
        break;
    case SettingsScheme::ResolutionRegistry:
        s.account = text(*key, "ID");
        s.resolutionIndex = listPositionFromOne(number(*key, "Resolution", 1), SixEntryCount);
        s.color32Bit = number(*key, "ColorDepth", 1) != 0;
        s.soundOn = number(*key, "SoundOnOFF", 1) == 1;
        s.musicOn = number(*key, "MusicOnOFF", 1) == 1;
        s.windowMode = number(*key, "WindowMode", 0) == 1;
        break;
    }
    return s;
}

bool GameSettingsStore::save(const GameSettings &s)
{
    const std::unique_ptr<Platform::GameRegistryKey> key = keyOpener();
    setNumber(*key, "FramePerSecond", s.framesPerSecond);
    bool optionsWritten = true;

    switch (detectedScheme) {
    case SettingsScheme::OptionFile: {
        LauncherOptions options;
        // The file counts resolutions from 1: index 0 is stored as 1, and load subtracts the 1
        // again.
        options.devModeIndex = s.resolutionIndex + 1;
        options.windowMode = s.windowMode ? 1 : 0;
        options.id = s.account;
        // A failure is remembered rather than returned, so that the frame rate set above still
        // reaches sync.
        optionsWritten = writeLauncherOptions(options);
        break;
    }
    case SettingsScheme::DeviceModeRegistry:
        setText(*key, "UserID", s.account);
        setNumber(*key, "SoundOn", s.soundOn ? 1 : 0);
        setNumber(*key, "MusicOn", s.musicOn ? 1 : 0);
        setNumber(*key, "DisplayDeviceModeIndex", s.resolutionIndex);
        setNumber(*key, "DisplayColorBit", s.color32Bit ? 1 : 0);
        // Inverted to match load: windowed is stored as 0.
        setNumber(*key, "FullScreenMode", s.windowMode ? 0 : 1);
        setText(*key, "LangSelection", QStringLiteral("Eng"));
        break;
    case SettingsScheme::ResolutionRegistry:
        setText(*key, "ID", s.account);
        setNumber(*key, "SoundOnOFF", s.soundOn ? 1 : 0);
        setNumber(*key, "MusicOnOFF", s.musicOn ? 1 : 0);
        // Stored counting from 1, unlike "DisplayDeviceModeIndex", which takes the index as it is.
        setNumber(*key, "Resolution", s.resolutionIndex + 1);
        setNumber(*key, "ColorDepth", s.color32Bit ? 1 : 0);
        setNumber(*key, "WindowMode", s.windowMode ? 1 : 0);
        setText(*key, "LangSelection", QStringLiteral("Eng"));
        break;
    }
    // Called before the results are combined, so a failed option file cannot skip it.
    const bool keyWritten = key->sync();
    return keyWritten && optionsWritten;
}

void GameSettingsStore::readLauncherOptions()
{
    LauncherOptionFile::read(QLatin1String(LauncherOptionFile::Path), lastOptions);
}

bool GameSettingsStore::writeLauncherOptions(const LauncherOptions &options)
{
    if (!LauncherOptionFile::write(QLatin1String(LauncherOptionFile::Path), options))
        return false;
    // Updated only after a successful write, so a failed one leaves lastOptions as it was.
    lastOptions = options;
    return true;
}
