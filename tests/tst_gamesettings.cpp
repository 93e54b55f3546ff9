// The client's settings in its three schemes: which scheme a marker gives, what each scheme's
// stored values load as, and what a save writes, under which names, types and order.
#include "core/settings/gamesettings.h"

#include "support/filesizelimit.h"
#include "support/testutil.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>

#include <algorithm>
#include <climits>
#include <memory>

// Lets both types travel through QVariant, which addColumn and QFETCH need for the data tables.
Q_DECLARE_METATYPE(SettingsScheme)
Q_DECLARE_METATYPE(GameSettings)

char *toString(const GameSettings &s)
{
    // QCOMPARE picks up this overload and prints its text when two records differ. QTest::toString
    // returns a newly allocated string, which QtTest frees after use.
    return QTest::toString(QStringLiteral("{account \"%1\", resolution %2, color32 %3, sound %4, music %5, "
                                          "window %6, fps %7}")
                               .arg(s.account)
                               .arg(s.resolutionIndex)
                               .arg(s.color32Bit)
                               .arg(s.soundOn)
                               .arg(s.musicOn)
                               .arg(s.windowMode)
                               .arg(s.framesPerSecond));
}

namespace {

// What a text-mode write ends a line with, used where the file shows no line end of its own.
#ifdef Q_OS_WIN
const QByteArray SystemLineEnd("\r\n");
#else
const QByteArray SystemLineEnd("\n");
#endif

// The order is account, resolution, 32-bit colour, sound, music, window mode and frames per
// second. The four flags stand side by side as plain booleans, so a swapped pair still compiles.
// The resolution is the zero-based index of the record, not the number some schemes store.
GameSettings settings(const QString &account, int resolution, bool color32, bool sound, bool music,
                      bool window, int fps)
{
    GameSettings s;
    s.account = account;
    s.resolutionIndex = resolution;
    s.color32Bit = color32;
    s.soundOn = sound;
    s.musicOn = music;
    s.windowMode = window;
    s.framesPerSecond = fps;
    return s;
}

// The marker is a 32-bit little-endian number. The resolution registry has no number of its own:
// it is what remains when there is no known marker, so it gives an empty array here.
QByteArray marker(SettingsScheme scheme)
{
    switch (scheme) {
    case SettingsScheme::DeviceModeRegistry:
        // The length is spelled out because the constructor taking a plain C string would stop at
        // the first zero byte and keep one byte of four.
        return QByteArray("\x01\x00\x00\x00", 4);
    case SettingsScheme::OptionFile:
        return QByteArray("\x02\x00\x00\x00", 4);
    case SettingsScheme::ResolutionRegistry:
        break;
    }
    return QByteArray();
}

// Remembers every write, with the type it was given, in order.
class RecordingKey : public Platform::GameRegistryKey
{
public:
    // The store takes ownership of the key, so the log is shared with the test and can still be
    // read whatever becomes of the key.
    explicit RecordingKey(std::shared_ptr<QStringList> log) : writes(std::move(log)) {}
    QVariant value(const QString &, const QVariant &defaultValue) const override { return defaultValue; }
    void setValue(const QString &name, const QVariant &value) override
    {
        *writes << name + QLatin1Char(':') + QLatin1String(value.typeName());
    }
    bool sync() override { return true; }

private:
    std::shared_ptr<QStringList> writes;
};

} // namespace

class TestGameSettings : public QObject
{
    Q_OBJECT

private:
    // Rebuilt before every test row, so registry values and files left by one row cannot show up
    // in the next.
    std::unique_ptr<TestUtil::GameSandbox> sandbox;

    QString registryFile() const { return sandbox->registryFile(); }

    // The key is closed when the function returns, before a test creates the store that reads the
    // values.
    void seedRegistry(const QVariantMap &values)
    {
        auto key = Platform::openGameRegistryKey();
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            key->setValue(it.key(), it.value());
    }

    // Everything the key holds, as "name=value" in name order.
    QString registryDump() const
    {
        // The names are sorted here because the order of childKeys() is up to the backend; the
        // order of writing has its own test. Values are turned to text, so the number 1 and the
        // text "1" look the same in the dump.
        const auto key = sandbox->registry();
        key->beginGroup(QStringLiteral("Config"));
        QStringList names = key->childKeys();
        std::sort(names.begin(), names.end());
        QStringList entries;
        for (const QString &name : names)
            entries << name + QLatin1Char('=') + key->value(name).toString();
        return entries.join(QLatin1Char(';'));
    }

    // A call for the resolution registry writes nothing, as that scheme is recognised by the
    // missing file. The marker has to be in place before detectScheme() is called.
    void useScheme(SettingsScheme scheme)
    {
        const QByteArray bytes = marker(scheme);
        if (!bytes.isEmpty())
            QVERIFY(TestUtil::writeFile(QStringLiteral("Data/zeph.ini"), bytes));
    }

private slots:
    // Sets the code page for the whole process, so account names in LauncherOption.if become the
    // same bytes on every machine: "Đă" is D0 E3.
    void initTestCase() { QTextCodec::setCodecForLocale(QTextCodec::codecForName("windows-1258")); }

    void init()
    {
        sandbox = std::make_unique<TestUtil::GameSandbox>();
        QVERIFY(sandbox->isValid());
    }

    void cleanup()
    {
        // Destroys the sandbox before the next init() builds another. Without this the assignment
        // there would construct the new one first and tear the old one down afterwards.
        sandbox.reset();
    }

    void newRecordIsTheDialogsStartingState()
    {
        // These defaults differ from loading an empty registry: load() then turns sound and music
        // on in both registry schemes.
        QCOMPARE(GameSettings(), settings(QString(), 0, true, false, false, false, 25));
    }

    void detectScheme_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<SettingsScheme>("expected");
        QTest::newRow("no marker file") << false << QByteArray() << SettingsScheme::ResolutionRegistry;
        QTest::newRow("empty") << true << QByteArray() << SettingsScheme::ResolutionRegistry;
        QTest::newRow("two bytes of 1") << true << QByteArray("\x01\x00", 2) << SettingsScheme::ResolutionRegistry;
        QTest::newRow("three bytes of 2") << true << QByteArray("\x02\x00\x00", 3) << SettingsScheme::ResolutionRegistry;
        QTest::newRow("1") << true << QByteArray("\x01\x00\x00\x00", 4) << SettingsScheme::DeviceModeRegistry;
        QTest::newRow("2") << true << QByteArray("\x02\x00\x00\x00", 4) << SettingsScheme::OptionFile;
        QTest::newRow("3") << true << QByteArray("\x03\x00\x00\x00", 4) << SettingsScheme::ResolutionRegistry;
        QTest::newRow("-1") << true << QByteArray("\xff\xff\xff\xff", 4) << SettingsScheme::ResolutionRegistry;
        QTest::newRow("0") << true << QByteArray("\x00\x00\x00\x00", 4) << SettingsScheme::ResolutionRegistry;
        // Read as little-endian these bytes are 0x01000000, which is no known scheme.
        QTest::newRow("1 big-endian") << true << QByteArray("\x00\x00\x00\x01", 4) << SettingsScheme::ResolutionRegistry;
        // Four marker bytes, six for [Main] and one more make 11; what follows the first four has
        // no influence.
        QTest::newRow("2 then the client's data") << true << QByteArray("\x02\x00\x00\x00[Main]\x01", 11)
                                                 << SettingsScheme::OptionFile;
    }

    void detectScheme()
    {
        QFETCH(bool, present);
        QFETCH(QByteArray, bytes);
        QFETCH(SettingsScheme, expected);
        if (present)
            QVERIFY(TestUtil::writeFile(QStringLiteral("Data/zeph.ini"), bytes));
        GameSettingsStore store;
        QCOMPARE(store.detectScheme(), expected);
        // detectScheme() both returns the scheme and keeps it in the store, and load() and save()
        // then go by the kept value.
        QCOMPARE(store.scheme(), expected);
        // Detection must leave the marker untouched, since the client can have data of its own in
        // that file.
        if (present)
            QCOMPARE(TestUtil::readFile(QStringLiteral("Data/zeph.ini")), bytes);
    }

    void load_data()
    {
        using S = SettingsScheme;
        QTest::addColumn<SettingsScheme>("scheme");
        QTest::addColumn<QVariantMap>("registry");
        QTest::addColumn<QByteArray>("optionFile"); // null: no file
        QTest::addColumn<GameSettings>("expected");
        const QByteArray none;
        const QString account25 = QStringLiteral("abcdefghijklmnopqrstuvwxy");

        // Resolution registry.
        QTest::newRow("res: empty key") << S::ResolutionRegistry << QVariantMap() << none
                                        << settings({}, 0, true, true, true, false, 25);
        // Resolution is stored counting from 1, so 6 becomes index 5.
        QTest::newRow("res: every value")
            << S::ResolutionRegistry
            << QVariantMap{{"ID", "hero"}, {"Resolution", 6}, {"ColorDepth", 0}, {"SoundOnOFF", 0},
                           {"MusicOnOFF", 1}, {"WindowMode", 1}, {"FramePerSecond", 200}}
            << none << settings("hero", 5, false, false, true, true, 200);
        // Outside 1 to 6 the index falls back to 0; the next row does the same at the upper edge.
        QTest::newRow("res: Resolution 0") << S::ResolutionRegistry << QVariantMap{{"Resolution", 0}} << none
                                           << settings({}, 0, true, true, true, false, 25);
        QTest::newRow("res: Resolution 7") << S::ResolutionRegistry << QVariantMap{{"Resolution", 7}} << none
                                           << settings({}, 0, true, true, true, false, 25);
        // Taking 1 off the lowest int overflows, so the range has to be settled before the
        // subtraction.
        QTest::newRow("res: Resolution lowest int")
            << S::ResolutionRegistry << QVariantMap{{"Resolution", INT_MIN}} << none
            << settings({}, 0, true, true, true, false, 25);
        QTest::newRow("res: Resolution as text") << S::ResolutionRegistry << QVariantMap{{"Resolution", "3"}}
                                                 << none << settings({}, 2, true, true, true, false, 25);
        // "3x" is not read as 3. ColorDepth "many" gives false although a missing ColorDepth gives
        // true, so text that is no number counts as 0 and not as an absent value.
        QTest::newRow("res: Resolution not a number")
            << S::ResolutionRegistry << QVariantMap{{"Resolution", "3x"}, {"ColorDepth", "many"}} << none
            << settings({}, 0, false, true, true, false, 25);
        // The flags follow two rules: a colour value other than 0 means on, while sound, music and
        // window mode are on at exactly 1.
        QTest::newRow("res: ColorDepth 5, SoundOnOFF 2, WindowMode 2")
            << S::ResolutionRegistry << QVariantMap{{"ColorDepth", 5}, {"SoundOnOFF", 2}, {"WindowMode", 2}}
            << none << settings({}, 0, true, false, true, false, 25);
        QTest::newRow("res: MusicOnOFF 2") << S::ResolutionRegistry << QVariantMap{{"MusicOnOFF", 2}} << none
                                           << settings({}, 0, true, true, false, false, 25);
        // 30 is not one of the accepted rates and becomes 25, the same as a missing value; 60, 120
        // and 200 are kept.
        QTest::newRow("res: FramePerSecond 30") << S::ResolutionRegistry << QVariantMap{{"FramePerSecond", 30}}
                                                << none << settings({}, 0, true, true, true, false, 25);
        QTest::newRow("res: FramePerSecond 60") << S::ResolutionRegistry << QVariantMap{{"FramePerSecond", 60}}
                                                << none << settings({}, 0, true, true, true, false, 60);
        QTest::newRow("res: FramePerSecond 120") << S::ResolutionRegistry << QVariantMap{{"FramePerSecond", 120}}
                                                 << none << settings({}, 0, true, true, true, false, 120);
        QTest::newRow("res: FramePerSecond not a number")
            << S::ResolutionRegistry << QVariantMap{{"FramePerSecond", "sixty"}} << none
            << settings({}, 0, true, true, true, false, 25);
        // The two registry schemes share one key, so values of the other one may well be there.
        // Had they been read, index 3 and sound off would show.
        QTest::newRow("res: other scheme's values ignored")
            << S::ResolutionRegistry
            << QVariantMap{{"UserID", "dev"}, {"DisplayDeviceModeIndex", 3}, {"SoundOn", 0}, {"FullScreenMode", 0}}
            << none << settings({}, 0, true, true, true, false, 25);
        QTest::newRow("res: 25-character account kept whole")
            << S::ResolutionRegistry << QVariantMap{{"ID", account25}} << none
            << settings(account25, 0, true, true, true, false, 25);

        // Device-mode registry.
        QTest::newRow("dev: empty key") << S::DeviceModeRegistry << QVariantMap() << none
                                        << settings({}, 0, true, true, true, true, 25);
        // The index is stored counting from 0 here, so 5 stays 5. FullScreenMode is the reverse of
        // windowMode: 1 gives false.
        QTest::newRow("dev: every value")
            << S::DeviceModeRegistry
            << QVariantMap{{"UserID", "hero"}, {"DisplayDeviceModeIndex", 5}, {"DisplayColorBit", 0},
                           {"SoundOn", 0}, {"MusicOn", 1}, {"FullScreenMode", 1}, {"FramePerSecond", 120}}
            << none << settings("hero", 5, false, false, true, false, 120);
        // The valid indexes are 0 to 5, so 6 and, in the next row, -1 fall back to 0.
        QTest::newRow("dev: index 6") << S::DeviceModeRegistry << QVariantMap{{"DisplayDeviceModeIndex", 6}}
                                      << none << settings({}, 0, true, true, true, true, 25);
        QTest::newRow("dev: index -1") << S::DeviceModeRegistry << QVariantMap{{"DisplayDeviceModeIndex", -1}}
                                       << none << settings({}, 0, true, true, true, true, 25);
        // A FullScreenMode of 2 counts as full screen, so window mode is false. In the resolution
        // registry a WindowMode of 2 also gives false, but there because it is not 1.
        QTest::newRow("dev: DisplayColorBit 5, MusicOn 2, FullScreenMode 2")
            << S::DeviceModeRegistry
            << QVariantMap{{"DisplayColorBit", 5}, {"MusicOn", 2}, {"FullScreenMode", 2}} << none
            << settings({}, 0, true, true, false, false, 25);
        QTest::newRow("dev: SoundOn 2") << S::DeviceModeRegistry << QVariantMap{{"SoundOn", 2}} << none
                                        << settings({}, 0, true, false, true, true, 25);
        QTest::newRow("dev: other scheme's values ignored")
            << S::DeviceModeRegistry << QVariantMap{{"ID", "res"}, {"Resolution", 4}, {"WindowMode", 0}} << none
            << settings({}, 0, true, true, true, true, 25);

        // Option file.
        QTest::newRow("opt: no file") << S::OptionFile << QVariantMap{{"FramePerSecond", 60}} << none
                                      << settings({}, 0, true, false, false, false, 60);
        // DevModeIndex counts from 1 and goes up to 10, so 10 becomes index 9. The file holds
        // neither colour, sound nor music; these load as on, off and off.
        QTest::newRow("opt: every value")
            << S::OptionFile << QVariantMap() << QByteArray("DevModeIndex:10\nWindowMode:1\nID:hero\n")
            << settings("hero", 9, true, false, false, true, 25);
        QTest::newRow("opt: registry has no say but for FramePerSecond")
            << S::OptionFile
            << QVariantMap{{"ID", "res"}, {"ColorDepth", 0}, {"SoundOnOFF", 1}, {"MusicOn", 1}, {"FramePerSecond", 200}}
            << QByteArray("ID:hero\n") << settings("hero", 0, true, false, false, false, 200);
        QTest::newRow("opt: DevModeIndex 11") << S::OptionFile << QVariantMap() << QByteArray("DevModeIndex:11\n")
                                              << settings({}, 0, true, false, false, false, 25);
        QTest::newRow("opt: DevModeIndex 0") << S::OptionFile << QVariantMap() << QByteArray("DevModeIndex:0\n")
                                             << settings({}, 0, true, false, false, false, 25);
        // A number followed by other text is rejected as a whole: 7a gives index 0, not 6.
        QTest::newRow("opt: DevModeIndex not a number")
            << S::OptionFile << QVariantMap() << QByteArray("DevModeIndex:7a\n")
            << settings({}, 0, true, false, false, false, 25);
        QTest::newRow("opt: key in other case ignored")
            << S::OptionFile << QVariantMap() << QByteArray("devmodeindex:5\nWINDOWMODE:1\nid:x\n")
            << settings({}, 0, true, false, false, false, 25);
        // A key has to begin its line; a blank or a tab before it makes the line an unknown one.
        QTest::newRow("opt: leading blank ignored")
            << S::OptionFile << QVariantMap() << QByteArray(" DevModeIndex:5\n\tWindowMode:1\n ID:x\n")
            << settings({}, 0, true, false, false, false, 25);
        // Lines are applied in turn, DevModeIndex 2 and then 7, which leaves index 6. Saving has
        // to respect this rule when it rewrites repeated keys.
        QTest::newRow("opt: later line wins")
            << S::OptionFile << QVariantMap() << QByteArray("DevModeIndex:2\nID:a\nDevModeIndex:7\nID:b\n")
            << settings("b", 6, true, false, false, false, 25);
        QTest::newRow("opt: WindowMode 2") << S::OptionFile << QVariantMap() << QByteArray("WindowMode:2\n")
                                           << settings({}, 0, true, false, false, false, 25);
        // The text after the first colon is the account as it stands, with outer blanks and
        // further colons.
        QTest::newRow("opt: ID verbatim") << S::OptionFile << QVariantMap() << QByteArray("ID: a b:c \n")
                                          << settings(" a b:c ", 0, true, false, false, false, 25);
        QTest::newRow("opt: CR LF line ends")
            << S::OptionFile << QVariantMap() << QByteArray("DevModeIndex:3\r\nWindowMode:1\r\nID:hero\r\n")
            << settings("hero", 2, true, false, false, true, 25);
        QTest::newRow("opt: account in the locale's encoding")
            << S::OptionFile << QVariantMap() << QByteArray("ID:\xD0\xE3ng\n")
            << settings(QStringLiteral("Đăng"), 0, true, false, false, false, 25);
        // The 22 bytes in front push the file just past the limit of 1048576. The whole file is
        // then ignored: even DevModeIndex:3 in its first line has no effect.
        QTest::newRow("opt: over 1 MiB not read")
            << S::OptionFile << QVariantMap() << "DevModeIndex:3\nID:big\n" + QByteArray(1024 * 1024, 'x')
            << settings({}, 0, true, false, false, false, 25);
        QTest::newRow("opt: 25-character account kept whole")
            << S::OptionFile << QVariantMap() << QByteArray("ID:" + account25.toLatin1() + "\n")
            << settings(account25, 0, true, false, false, false, 25);
    }

    void load()
    {
        QFETCH(SettingsScheme, scheme);
        QFETCH(QVariantMap, registry);
        QFETCH(QByteArray, optionFile);
        QFETCH(GameSettings, expected);
        useScheme(scheme);
        seedRegistry(registry);
        if (!optionFile.isNull())
            QVERIFY(TestUtil::writeFile(QStringLiteral("LauncherOption.if"), optionFile));

        GameSettingsStore store;
        QCOMPARE(store.detectScheme(), scheme);
        QCOMPARE(store.load(), expected);
    }

    void save_data()
    {
        using S = SettingsScheme;
        QTest::addColumn<SettingsScheme>("scheme");
        QTest::addColumn<QVariantMap>("registry");
        QTest::addColumn<GameSettings>("saved");
        QTest::addColumn<QString>("expectedRegistry");

        // Index 2 goes out as Resolution 3. LangSelection=Eng is written too, although the record
        // has no such field.
        QTest::newRow("res") << S::ResolutionRegistry << QVariantMap()
                             << settings("hero", 2, false, true, false, true, 120)
                             << "ColorDepth=0;FramePerSecond=120;ID=hero;LangSelection=Eng;MusicOnOFF=0;"
                                "Resolution=3;SoundOnOFF=1;WindowMode=1";
        // A save sets its own names and neither removes nor updates those of the other scheme,
        // such as UserID.
        QTest::newRow("res: other scheme's values left alone")
            << S::ResolutionRegistry << QVariantMap{{"UserID", "old"}, {"FullScreenMode", 1}}
            << settings("hero", 0, true, false, true, false, 25)
            << "ColorDepth=1;FramePerSecond=25;FullScreenMode=1;ID=hero;LangSelection=Eng;MusicOnOFF=1;"
               "Resolution=1;SoundOnOFF=0;UserID=old;WindowMode=0";
        QTest::newRow("dev") << S::DeviceModeRegistry << QVariantMap()
                             << settings("hero", 5, true, false, true, false, 60)
                             << "DisplayColorBit=1;DisplayDeviceModeIndex=5;FramePerSecond=60;FullScreenMode=1;"
                                "LangSelection=Eng;MusicOn=1;SoundOn=0;UserID=hero";
        // An empty account is written as an empty UserID rather than left out, and the ID of the
        // other scheme stays "old".
        QTest::newRow("dev: window mode") << S::DeviceModeRegistry << QVariantMap{{"ID", "old"}}
                                          << settings({}, 0, false, true, false, true, 200)
                                          << "DisplayColorBit=0;DisplayDeviceModeIndex=0;FramePerSecond=200;"
                                             "FullScreenMode=0;ID=old;LangSelection=Eng;MusicOn=0;SoundOn=1;UserID=";
        // The account, index and window mode go to LauncherOption.if, and the registry gets no
        // LangSelection in this scheme. Colour, sound and music are stored nowhere.
        QTest::newRow("opt: only FramePerSecond") << S::OptionFile << QVariantMap()
                                                  << settings("hero", 9, false, true, true, true, 60)
                                                  << "FramePerSecond=60";
    }

    void save()
    {
        QFETCH(SettingsScheme, scheme);
        QFETCH(QVariantMap, registry);
        QFETCH(GameSettings, saved);
        QFETCH(QString, expectedRegistry);
        useScheme(scheme);
        seedRegistry(registry);

        GameSettingsStore store;
        store.detectScheme();
        store.save(saved);
        QCOMPARE(registryDump(), expectedRegistry);
        QCOMPARE(QFile::exists(QStringLiteral("LauncherOption.if")), scheme == SettingsScheme::OptionFile);
    }

    void registryStandInFile()
    {
#ifdef Q_OS_WIN
        QSKIP("the stand-in file exists only off Windows");
#endif
        GameSettingsStore store;
        store.detectScheme();
        store.save(settings(QStringLiteral("Đăng"), 1, true, true, true, false, 25));
        // Read while the store is still alive, so the values have to reach the file by the end of
        // save().
        const QByteArray ini = TestUtil::readFile(registryFile());
        QVERIFY2(ini.startsWith("[Config]\n"), ini.constData());
        // The line feed in front ties the match to the start of a line. The account is UTF-8 here
        // but in the locale's code page in LauncherOption.if.
        QVERIFY(ini.contains("\nID=\xC4\x90\xC4\x83ng\n")); // UTF-8
        QVERIFY(ini.contains("\nResolution=2\n"));
    }

    void writeOrderAndTypes_data()
    {
        QTest::addColumn<SettingsScheme>("scheme");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("res") << SettingsScheme::ResolutionRegistry
                             << QStringList{"FramePerSecond:int", "ID:QString", "SoundOnOFF:int", "MusicOnOFF:int",
                                            "Resolution:int", "ColorDepth:int", "WindowMode:int",
                                            "LangSelection:QString"};
        QTest::newRow("dev") << SettingsScheme::DeviceModeRegistry
                             << QStringList{"FramePerSecond:int", "UserID:QString", "SoundOn:int", "MusicOn:int",
                                            "DisplayDeviceModeIndex:int", "DisplayColorBit:int",
                                            "FullScreenMode:int", "LangSelection:QString"};
        QTest::newRow("opt") << SettingsScheme::OptionFile << QStringList{"FramePerSecond:int"};
    }

    void writeOrderAndTypes()
    {
        QFETCH(SettingsScheme, scheme);
        QFETCH(QStringList, expected);
        useScheme(scheme);
        auto log = std::make_shared<QStringList>();
        // Each key the store opens gets a recorder of its own on the same log, so the order holds
        // even if the store opens the key more than once.
        GameSettingsStore store([log] { return std::make_unique<RecordingKey>(log); });
        store.detectScheme();
        store.save(GameSettings());
        QCOMPARE(*log, expected);
    }

    // Loading and saving untouched writes the stored values back in the client's own form.
    void savesNormalisedValues_data()
    {
        QTest::addColumn<SettingsScheme>("scheme");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("written");
        const auto res = SettingsScheme::ResolutionRegistry;
        const auto dev = SettingsScheme::DeviceModeRegistry;
        QTest::newRow("FramePerSecond 30") << res << "FramePerSecond" << QVariant(30) << "25";
        QTest::newRow("Resolution 0") << res << "Resolution" << QVariant(0) << "1";
        QTest::newRow("Resolution 7") << res << "Resolution" << QVariant(7) << "1";
        QTest::newRow("Resolution not a number") << res << "Resolution" << QVariant("x") << "1";
        // 2 loads as off, so 0 is written, while the ColorDepth of 5 below loads as on and becomes
        // 1.
        QTest::newRow("SoundOnOFF 2") << res << "SoundOnOFF" << QVariant(2) << "0";
        QTest::newRow("MusicOnOFF 2") << res << "MusicOnOFF" << QVariant(2) << "0";
        QTest::newRow("ColorDepth 5") << res << "ColorDepth" << QVariant(5) << "1";
        QTest::newRow("DisplayDeviceModeIndex 6") << dev << "DisplayDeviceModeIndex" << QVariant(6) << "0";
        QTest::newRow("DisplayDeviceModeIndex -1") << dev << "DisplayDeviceModeIndex" << QVariant(-1) << "0";
        QTest::newRow("DisplayColorBit 5") << dev << "DisplayColorBit" << QVariant(5) << "1";
        QTest::newRow("SoundOn 2") << dev << "SoundOn" << QVariant(2) << "0";
        // Loaded as window mode off, which is written back inverted as 1.
        QTest::newRow("FullScreenMode 2") << dev << "FullScreenMode" << QVariant(2) << "1";
    }

    void savesNormalisedValues()
    {
        QFETCH(SettingsScheme, scheme);
        QFETCH(QString, name);
        QFETCH(QVariant, stored);
        QFETCH(QString, written);
        useScheme(scheme);
        seedRegistry({{name, stored}});
        GameSettingsStore store;
        store.detectScheme();
        QVERIFY(store.save(store.load()));
        QCOMPARE(sandbox->registry()->value(QStringLiteral("Config/") + name).toString(), written);
    }

    // The known lines change in place; the client's other lines and every line end stay.
    void optionFileSavedInPlace_data()
    {
        QTest::addColumn<QByteArray>("before"); // null: no file
        QTest::addColumn<QByteArray>("after");
        const QByteArray id("ID:\xD0\xE3ng");
        // With no file the lines come in this fixed order, the same in which missing keys are
        // appended.
        QTest::newRow("no file: the three lines")
            << QByteArray() << "DevModeIndex:10" + SystemLineEnd + "WindowMode:1" + SystemLineEnd + id + SystemLineEnd;
        QTest::newRow("other order and unknown lines")
            << QByteArray("ID:old\nSomething:else\nWindowMode:0\n\nDevModeIndex:3\nmore\n")
            << QByteArray("ID:\xD0\xE3ng\nSomething:else\nWindowMode:1\n\nDevModeIndex:10\nmore\n");
        QTest::newRow("CR LF kept") << QByteArray("DevModeIndex:3\r\nVolume:7\r\nWindowMode:0\r\nID:old\r\n")
                                    << "DevModeIndex:10\r\nVolume:7\r\nWindowMode:1\r\n" + id + "\r\n";
        QTest::newRow("missing keys appended with the file's line end")
            << QByteArray("Volume:7\r\n") << "Volume:7\r\nDevModeIndex:10\r\nWindowMode:1\r\n" + id + "\r\n";
        // Bytes that are no valid text pass through unchanged, as does a CR in the middle of an
        // unknown line. The last line is given an end first, or WindowMode would be glued onto it.
        QTest::newRow("high bytes, stray CR and a last line without end")
            << QByteArray("X:\x80\x81\xfe\xff\rY\nDevModeIndex:1\nZ\x90")
            << "X:\x80\x81\xfe\xff\rY\nDevModeIndex:10\nZ\x90\nWindowMode:1\n" + id + "\n";
        QTest::newRow("known last line gains its end")
            << QByteArray("Q:1\nWindowMode:0\nDevModeIndex:2\nID:old")
            << "Q:1\nWindowMode:1\nDevModeIndex:10\n" + id + "\n";
        // Saving recognises keys by the same rules as loading: the first two lines would not be
        // read, so they are left alone.
        QTest::newRow("key in other case is another line")
            << QByteArray("devmodeindex:4\n DevModeIndex:4\nDevModeIndex:4\n")
            << "devmodeindex:4\n DevModeIndex:4\nDevModeIndex:10\nWindowMode:1\n" + id + "\n";
        // Reading drops CRs, so a CR before or inside a key still makes the key's line: it is
        // rewritten too, or its old value would win over the saved one.
        QTest::newRow("CR before and inside keys")
            << QByteArray("DevModeIndex:3\n\rDevModeIndex:4\nWind\rowMode:0\nI\rD:old\r\r\n")
            << "DevModeIndex:10\nDevModeIndex:10\nWindowMode:1\n" + id + "\r\n";
        // Both ID lines are set, because the later one wins on loading; setting just the first
        // would bring back b.
        QTest::newRow("every line of a key set") << QByteArray("ID:a\nWindowMode:0\nID:b\n")
                                                 << id + "\nWindowMode:1\n" + id + "\nDevModeIndex:10\n";
        // Read as the key it is once its CRs are dropped, so it is that key's line to set.
        QTest::newRow("CR before and inside a key")
            << QByteArray("\rDevModeIndex:3\nWindow\rMode:0\nI\rD:old\n")
            << "DevModeIndex:10\nWindowMode:1\n" + id + "\n";
        // QByteArray("") is empty but not null, so the test writes an empty file here. It has no
        // line end to copy, so the system's is used.
        QTest::newRow("empty file") << QByteArray("")
                                    << "DevModeIndex:10" + SystemLineEnd + "WindowMode:1" + SystemLineEnd + id + SystemLineEnd;
    }

    void optionFileSavedInPlace()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        useScheme(SettingsScheme::OptionFile);
        if (!before.isNull())
            QVERIFY(TestUtil::writeFile(QStringLiteral("LauncherOption.if"), before));
        GameSettingsStore store;
        store.detectScheme();
        // Colour on with sound and music off is what load() gives for this scheme, so the
        // comparison after the save can demand the very same record.
        QVERIFY(store.save(settings(QStringLiteral("Đăng"), 9, true, false, false, true, 25)));
        QCOMPARE(TestUtil::readFile(QStringLiteral("LauncherOption.if")), after);
        QCOMPARE(store.load(), settings(QStringLiteral("Đăng"), 9, true, false, false, true, 25));
    }

    void optionFileOverOneMebibyteIsLeftAlone()
    {
        useScheme(SettingsScheme::OptionFile);
        const QByteArray huge = "DevModeIndex:3\nID:old\n" + QByteArray(1024 * 1024, 'x') + '\n';
        QVERIFY(TestUtil::writeFile(QStringLiteral("LauncherOption.if"), huge));
        GameSettingsStore store;
        store.detectScheme();
        // Loading ignores a file of this size, so a save could not carry its other lines over; it
        // reports failure instead of replacing them.
        QVERIFY(!store.save(settings(QStringLiteral("new"), 1, true, false, false, false, 25)));
        QCOMPARE(TestUtil::readFile(QStringLiteral("LauncherOption.if")), huge);
    }

    void optionFileWriteCutShortKeepsOldFile()
    {
        useScheme(SettingsScheme::OptionFile);
        const QByteArray old("DevModeIndex:4\nWindowMode:1\nID:old\n");
        QVERIFY(TestUtil::writeFile(QStringLiteral("LauncherOption.if"), old));
        GameSettingsStore store;
        store.detectScheme();
        const GameSettings loaded = store.load();
        {
            // With 12 bytes allowed the new content cannot be written: DevModeIndex:2 and its line
            // feed alone take 15. The inner block lifts the limit again before the files are
            // examined.
            TestUtil::ScopedFileSizeLimit limit(12);
#ifdef Q_OS_WIN
            QSKIP("Windows has no file size limit to make a write fail half-way");
#endif
            // Without an active limit the save would succeed and the test would say nothing about
            // a cut write.
            QVERIFY(limit.isActive());
            QVERIFY(!store.save(settings(QStringLiteral("a-new-account"), 1, true, false, false, false, 25)));
        }
        QCOMPARE(TestUtil::readFile(QStringLiteral("LauncherOption.if")), old);
        // The pattern also matches names that continue after .if, so a half-written temporary file
        // left under such a name would show.
        QCOMPARE(QDir::current().entryList({QStringLiteral("LauncherOption.if*")}, QDir::Files),
                 QStringList{QStringLiteral("LauncherOption.if")});
        // The same store must still read the old values, untouched by the record it failed to
        // save.
        QCOMPARE(store.load(), loaded);
    }
};

QTEST_GUILESS_MAIN(TestGameSettings)
#include "tst_gamesettings.moc"
