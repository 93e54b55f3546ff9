// The game settings dialog on its own: its form, which controls each scheme shows, how the
// stored settings fill the controls and how a save writes them back, and dragging.
#include "gui/settings/autodialog.h"

#include "core/platform/gameregistry.h"
#include "support/modalpoll.h"
#include "support/testutil.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The style sheets are compared with the controls' styleSheet() character by character, so even a
// changed space in the dialog needs the same change here.
const char FieldLabel[] = "color: white; font-size: 12px; background: transparent; font-weight: bold;";
const char SmallLabel[] = "color: white; font-size: 12px; background: transparent;";
const char LineEdit[] = "QLineEdit { background: rgba(30,0,0,200); color: white; border: 1px solid rgb(140,0,0); "
                        "border-radius: 3px; padding: 1px 4px; font-size: 12px; }";
const char List[] = "QComboBox { background: rgba(30,0,0,200); color: white; border: 1px solid rgb(140,0,0); "
                    "border-radius: 3px; padding: 1px 4px; font-size: 12px; }QComboBox::drop-down { border: none; "
                    "width: 16px; }QComboBox QAbstractItemView { background: rgb(40,0,0); color: white; "
                    "selection-background-color: rgb(150,0,0); }";
const char Check[] = "QCheckBox { color: white; font-size: 12px; background: transparent; }";
const char Radio[] = "QRadioButton { color: white; font-size: 12px; background: transparent; }";
const char CloseButton[] = "QPushButton { border: none; background: transparent; border-image: "
                           "url(:/data/Resource/btn_close_dialog.png); }QPushButton:pressed { opacity: 0.7; }";
const char SaveButton[] = "QPushButton { border: none; background: transparent; border-image: "
                          "url(:/data/Resource/btn_save_dialog.png); }QPushButton:pressed { opacity: 0.7; }";

// Names in creation order.
const QStringList Controls{"background", "accountLabel", "account", "resolution6Label", "resolution6",
                           "resolution10Label", "resolution10", "languageLabel", "language", "fpsLabel", "fps",
                           "colorLabel", "color16", "color32", "windowMode", "sound", "soundLabel", "music",
                           "musicLabel", "btnClose", "btnSave"};

enum Scheme { NoMarker, Marker1, Marker2 };

// The length is passed explicitly because the bytes contain zeros, at the first of which a plain C
// string would end. NoMarker has no bytes of its own, so setUp tests for it before calling this.
QByteArray markerBytes(int scheme)
{
    return scheme == Marker1 ? QByteArray("\x01\x00\x00\x00", 4) : QByteArray("\x02\x00\x00\x00", 4);
}

} // namespace

// Every test function and data row gets its own sandbox from init(). A test puts marker, registry
// values and option file in place with setUp() first and constructs the dialog afterwards, because
// the constructor already fills the controls from them. The checks then read the controls, or go
// round the dialog and read the registry and LauncherOption.if directly.
class TestAutoDialog : public QObject
{
    Q_OBJECT

private:
    // Null outside init() to cleanup(), and therefore also while a _data function runs; rows
    // cannot ask it for paths.
    std::unique_ptr<TestUtil::GameSandbox> sandbox;

    QString registryFile() const { return sandbox->registryFile(); }

    // Writes what the dialog will find. The paths are relative and land in the sandbox's game
    // folder, which is the working folder at that time.
    void setUp(int scheme, const QVariantMap &registry = {}, const QByteArray &optionFile = {})
    {
        if (scheme != NoMarker)
            QVERIFY(TestUtil::writeFile(QStringLiteral("Data/zeph.ini"), markerBytes(scheme)));
        // With no values the key is not even opened, so a test can later tell from
        // registryExists() whether the dialog itself wrote something.
        if (!registry.isEmpty()) {
            auto key = Platform::openGameRegistryKey();
            for (auto it = registry.cbegin(); it != registry.cend(); ++it)
                key->setValue(it.key(), it.value());
        }
        // Null means no file, while an empty but non-null array would create an empty one.
        if (!optionFile.isNull())
            QVERIFY(TestUtil::writeFile(QStringLiteral("LauncherOption.if"), optionFile));
    }

    // Reads through a new QSettings object on each call and returns text, so a number saved as 6
    // compares equal to "6". A missing value gives an empty string.
    QString stored(const QString &name) const
    {
        return sandbox->registry()->value(QStringLiteral("Config/") + name).toString();
    }

    // Aborts the whole test program when the control is missing, so callers can use the result
    // without a null check.
    template<typename T = QWidget> static T *child(QWidget *dialog, const QString &name)
    {
        auto *w = dialog->findChild<T *>(name);
        if (!w)
            qFatal("missing control %s", qPrintable(name));
        return w;
    }

    // Clicks save and answers the confirmation; returns what the confirmation showed.
    QStringList saveAndConfirm(AutoDialog &dialog)
    {
        // Filled in a fixed order that the callers index: 0 title, 1 size as "260x120", 2 message,
        // 3 the message's style, 4 whether the settings dialog is the parent.
        QStringList seen;
        // The handler is registered before the click below, because that click does not return
        // until the confirmation has been answered. It may hold references to locals for the same
        // reason.
        TestUtil::onModal([&seen, &dialog](QWidget *modal) {
            // The settings dialog is not the window waited for; false leaves it alone, and true
            // further down reports that the confirmation was dealt with.
            if (modal == &dialog)
                return false;
            auto *label = modal->findChild<QLabel *>();
            auto *ok = modal->findChild<QPushButton *>();
            seen << modal->windowTitle() << QString::number(modal->width()) + QLatin1Char('x')
                                                + QString::number(modal->height())
                 << (label ? label->text() : QString()) << (label ? label->styleSheet() : QString())
                 << (modal->parentWidget() == &dialog ? QStringLiteral("child of dialog") : QStringLiteral("?"));
            if (ok)
                ok->click();
            return true;
        });
        child<QPushButton>(&dialog, QStringLiteral("btnSave"))->click();
        return seen;
    }

    // Delivers the event straight to target, without the window system's pointer. The local
    // position is worked out anew from the global one on each call, so it stays consistent after
    // an earlier event has moved the dialog.
    void sendMouse(QWidget *target, QEvent::Type type, const QPoint &global, Qt::MouseButton button,
                   Qt::MouseButtons held)
    {
        QMouseEvent event(type, target->mapFromGlobal(global), global, button, held, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }

private slots:

    void init()
    {
        sandbox = std::make_unique<TestUtil::GameSandbox>();
        QVERIFY(sandbox->isValid());
    }

    // Runs after a failed test as well. The polls stop first, so that none is left to answer a
    // window of the next test.
    void cleanup()
    {
        TestUtil::stopModalPolls();
        sandbox.reset();
    }

    void window()
    {
        AutoDialog dialog(nullptr);
        QCOMPARE(dialog.windowFlags(), Qt::Dialog | Qt::FramelessWindowHint);
        QVERIFY(dialog.testAttribute(Qt::WA_TranslucentBackground));
        // Equal minimum and maximum make the size fixed. It also gives the position checked below:
        // (1920 - 456) / 2 = 732 and (1080 - 510) / 2 = 285.
        QCOMPARE(dialog.minimumSize(), QSize(456, 510));
        QCOMPARE(dialog.maximumSize(), QSize(456, 510));
        QCOMPARE(dialog.windowTitle(), QString());
        // Centred on the 1920 x 1080 screen by integer division.
        QCOMPARE(dialog.pos(), QPoint(732, 285));
    }

    // One row per control, named after its object name. Rectangles are relative to the dialog,
    // whose direct children the controls must be.
    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QString>("style");
        auto row = [](const char *name, const char *cls, const QString &text, QRect rect, const char *style) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(cls) << text << rect
                                << QString::fromLatin1(style);
        };
        row("background", "QLabel", {}, {0, 0, 456, 510}, "border-image: url(:/data/Resource/bg_auto.png);");
        row("accountLabel", "QLabel", QStringLiteral("Tài khoản:"), {105, 80, 171, 18}, FieldLabel);
        row("account", "QLineEdit", {}, {105, 100, 171, 31}, LineEdit);
        // The six-entry and the ten-entry resolution lists occupy the same rectangles. That works
        // because visibility() requires exactly one of the two pairs to be shown in each scheme.
        row("resolution6Label", "QLabel", QStringLiteral("Độ phân giải:"), {105, 148, 171, 18}, FieldLabel);
        row("resolution6", "QComboBox", {}, {105, 166, 171, 28}, List);
        row("resolution10Label", "QLabel", QStringLiteral("Độ phân giải:"), {105, 148, 171, 18}, FieldLabel);
        row("resolution10", "QComboBox", {}, {105, 166, 171, 28}, List);
        row("languageLabel", "QLabel", QStringLiteral("Ngôn ngữ:"), {105, 211, 171, 18}, FieldLabel);
        row("language", "QComboBox", {}, {105, 229, 171, 28}, List);
        row("fpsLabel", "QLabel", QStringLiteral("FPS:"), {105, 274, 171, 18}, FieldLabel);
        row("fps", "QComboBox", {}, {105, 292, 171, 28}, List);
        row("colorLabel", "QLabel", QStringLiteral("Màu sắc:"), {105, 337, 171, 18}, FieldLabel);
        row("color16", "QRadioButton", QStringLiteral("Min(16 bit)"), {105, 355, 83, 24}, Radio);
        row("color32", "QRadioButton", QStringLiteral("Max(32 bit)"), {193, 355, 83, 24}, Radio);
        row("windowMode", "QCheckBox", QStringLiteral("Chế độ cửa sổ (Window Mode)"), {105, 396, 201, 28}, Check);
        row("sound", "QCheckBox", {}, {32, 199, 16, 16}, Check);
        row("soundLabel", "QLabel", QStringLiteral("Âm\nThanh"), {9, 217, 62, 32}, SmallLabel);
        row("music", "QCheckBox", {}, {32, 300, 16, 16}, Check);
        row("musicLabel", "QLabel", QStringLiteral("Nhạc\nNền"), {9, 318, 62, 32}, SmallLabel);
        row("btnClose", "QPushButton", {}, {426, 10, 20, 20}, CloseButton);
        row("btnSave", "QPushButton", {}, {203, 441, 130, 47}, SaveButton);
    }

    // Looks the control up as a plain QWidget and compares the class name by its meta object, so a
    // control that became a subclass would fail here too.
    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QString, text);
        QFETCH(QRect, rect);
        QFETCH(QString, style);
        AutoDialog dialog(nullptr);
        QWidget *w = child(&dialog, name);
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
        QCOMPARE(w->parentWidget(), &dialog);
        QCOMPARE(w->geometry(), rect);
        QCOMPARE(w->styleSheet(), style);
        // QComboBox has no property called "text"; formDetails() checks the entries of the lists
        // instead.
        if (className != QLatin1String("QComboBox"))
            QCOMPARE(w->property("text").toString(), text);
    }

    void formDetails()
    {
        AutoDialog dialog(nullptr);
        QStringList order;
        // Child widgets are listed in stacking order, which is creation order unless one is raised
        // or lowered. The background has to come first, or it would cover controls created before
        // it. Children that are no widgets, such as a button group, are skipped.
        for (QObject *o : dialog.children()) {
            if (o->isWidgetType())
                order << o->objectName();
        }
        QCOMPARE(order, Controls);
        QCOMPARE(child<QLineEdit>(&dialog, "account")->maxLength(), 20);
        QCOMPARE(child<QLabel>(&dialog, "soundLabel")->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        QCOMPARE(child<QLabel>(&dialog, "musicLabel")->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

        auto items = [&dialog](const char *name) {
            QStringList l;
            auto *box = child<QComboBox>(&dialog, QLatin1String(name));
            for (int i = 0; i < box->count(); ++i)
                l << box->itemText(i);
            return l;
        };
        QCOMPARE(items("resolution6"), (QStringList{"1: 1024x640", "2: 1280x800", "3: 1440x900", "4: 1600x900",
                                                    "5: 1680x1050", "6: 1920x1080"}));
        // The uneven spacing is part of the expected text. Position 9 holds "10: 1440x900", the
        // entry that the option file calls DevModeIndex 10.
        QCOMPARE(items("resolution10"),
                 (QStringList{"1:  800x600  (4:3)", "2:  1024x768 (4:3)", "3:  1152x864 (4:3)",
                              "4:  1280x720 (16:9)", "5:  1280x800 (16:10)", "6:  1280x960 (4:3)",
                              "7:  1600x900 (16:9)", "8:  1680x1050 (16:10)", "9:  1920x1080 (16:9)",
                              "10: 1440x900 (16:10)"}));
        QCOMPARE(items("language"), QStringList{QStringLiteral("Tiếng Việt")});
        QCOMPARE(items("fps"), (QStringList{"25 FPS", "60 FPS", "120 FPS", "200 FPS"}));

        auto *group = child<QRadioButton>(&dialog, "color16")->group();
        QVERIFY(group && group->exclusive());
        // The ids equal the stored colour values: 0 for 16 bit and 1 for 32 bit, as the ColorDepth
        // rows of load_data() and savedControls_data() show.
        QCOMPARE(group->id(child<QRadioButton>(&dialog, "color16")), 0);
        QCOMPARE(group->id(child<QRadioButton>(&dialog, "color32")), 1);
    }

    void visibility_data()
    {
        QTest::addColumn<int>("scheme");
        QTest::addColumn<QStringList>("hidden");
        // Shared by the two schemes that keep their settings in the registry. The window mode box
        // is hidden in all three schemes, yet it is still loaded and saved, so later tests check
        // its state all the same.
        const QStringList registryHidden{"resolution10Label", "resolution10", "windowMode"};
        QTest::newRow("no marker file") << int(NoMarker) << registryHidden;
        QTest::newRow("marker 1") << int(Marker1) << registryHidden;
        QTest::newRow("marker 2") << int(Marker2)
                                  << QStringList{"resolution6Label", "resolution6", "languageLabel", "language",
                                                 "colorLabel", "color16", "color32", "windowMode", "sound",
                                                 "soundLabel", "music", "musicLabel"};
    }

    void visibility()
    {
        QFETCH(int, scheme);
        QFETCH(QStringList, hidden);
        setUp(scheme);
        AutoDialog dialog(nullptr);
        // isVisible() is false for any child of a window that has not been shown, so the
        // comparison means something only after this.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        for (const QString &name : Controls)
            QVERIFY2(child(&dialog, name)->isVisible() == !hidden.contains(name), qPrintable(name));
    }

    // Each row gives the stored values and the control states they must lead to. The schemes count
    // differently: Resolution 4 and DevModeIndex 10 start from 1 and select positions 3 and 9,
    // while DisplayDeviceModeIndex 5 starts from 0 and selects position 5. Frame rates are matched
    // by value: 60 selects position 1, 120 position 2 and 200 position 3.
    void load_data()
    {
        QTest::addColumn<int>("scheme");
        QTest::addColumn<QVariantMap>("registry");
        QTest::addColumn<QByteArray>("optionFile");
        // account, res6, res10, fps position, color16, sound, music, window mode
        QTest::addColumn<QString>("account");
        QTest::addColumn<QList<int>>("positions");
        QTest::addColumn<QList<bool>>("checks");
        const QByteArray none;
        // The defaults when nothing is stored: first resolution, 25 FPS, 32 bit colour, sound and
        // music on, window mode off.
        QTest::newRow("res: empty key") << int(NoMarker) << QVariantMap() << none << QString()
                                        << QList<int>{0, 0, 0} << QList<bool>{false, true, true, false};
        QTest::newRow("res: values")
            << int(NoMarker)
            << QVariantMap{{"ID", "hero"}, {"Resolution", 4}, {"ColorDepth", 0}, {"SoundOnOFF", 0},
                           {"MusicOnOFF", 1}, {"WindowMode", 1}, {"FramePerSecond", 120}}
            << none << "hero" << QList<int>{3, 0, 2} << QList<bool>{true, false, true, true};
        // The list has six entries, so 9 is out of range and falls back to position 0, not to the
        // last entry.
        QTest::newRow("res: Resolution 9 shows the first entry")
            << int(NoMarker) << QVariantMap{{"Resolution", 9}, {"FramePerSecond", 200}} << none << QString()
            << QList<int>{0, 0, 3} << QList<bool>{false, true, true, false};
        // Of the values tried here only 1 switches music on; 2 is not taken as true merely because
        // it is not zero.
        QTest::newRow("res: MusicOnOFF 2 shows music off")
            << int(NoMarker) << QVariantMap{{"MusicOnOFF", 2}} << none << QString() << QList<int>{0, 0, 0}
            << QList<bool>{false, true, false, false};
        QTest::newRow("dev: SoundOn 2 shows sound off")
            << int(Marker1) << QVariantMap{{"SoundOn", 2}} << none << QString() << QList<int>{0, 0, 0}
            << QList<bool>{false, false, true, true};
        // Window mode is on here, unlike in the scheme without a marker. This scheme stores
        // FullScreenMode, the opposite setting, and a missing value counts as 0, not full screen.
        // The next row stores 1 and expects the box unchecked.
        QTest::newRow("dev: empty key") << int(Marker1) << QVariantMap() << none << QString()
                                        << QList<int>{0, 0, 0} << QList<bool>{false, true, true, true};
        QTest::newRow("dev: values")
            << int(Marker1)
            << QVariantMap{{"UserID", "hero"}, {"DisplayDeviceModeIndex", 5}, {"DisplayColorBit", 0},
                           {"SoundOn", 1}, {"MusicOn", 0}, {"FullScreenMode", 1}, {"FramePerSecond", 60}}
            << none << "hero" << QList<int>{5, 0, 1} << QList<bool>{true, true, false, false};
        // Colour, sound and music keep the states the controls were created with.
        QTest::newRow("opt: values")
            << int(Marker2) << QVariantMap{{"FramePerSecond", 30}, {"SoundOnOFF", 1}, {"ColorDepth", 0}}
            << QByteArray("DevModeIndex:10\nWindowMode:1\nID:hero\n") << "hero" << QList<int>{0, 9, 0}
            << QList<bool>{false, false, false, true};
        // Eleven is one past the ten entries and gives position 0. The missing WindowMode and ID
        // lines leave the box unchecked and the account empty.
        QTest::newRow("opt: DevModeIndex 11 shows the first entry")
            << int(Marker2) << QVariantMap() << QByteArray("DevModeIndex:11\n") << QString()
            << QList<int>{0, 0, 0} << QList<bool>{false, false, false, false};
        // The account field's maximum length of 20 cuts the text as it is set, so the last five
        // letters, u to y, are gone from the control.
        QTest::newRow("res: 25-character account shows 20")
            << int(NoMarker) << QVariantMap{{"ID", "abcdefghijklmnopqrstuvwxy"}} << none
            << "abcdefghijklmnopqrst" << QList<int>{0, 0, 0} << QList<bool>{false, true, true, false};
    }

    void load()
    {
        QFETCH(int, scheme);
        QFETCH(QVariantMap, registry);
        QFETCH(QByteArray, optionFile);
        QFETCH(QString, account);
        QFETCH(QList<int>, positions);
        QFETCH(QList<bool>, checks);
        setUp(scheme, registry, optionFile);
        AutoDialog dialog(nullptr);
        QCOMPARE(child<QLineEdit>(&dialog, "account")->text(), account);
        QCOMPARE(child<QComboBox>(&dialog, "resolution6")->currentIndex(), positions[0]);
        QCOMPARE(child<QComboBox>(&dialog, "resolution10")->currentIndex(), positions[1]);
        QCOMPARE(child<QComboBox>(&dialog, "fps")->currentIndex(), positions[2]);
        QCOMPARE(child<QComboBox>(&dialog, "language")->currentIndex(), 0);
        QCOMPARE(child<QRadioButton>(&dialog, "color16")->isChecked(), checks[0]);
        // The two radio buttons form an exclusive group, so exactly one of them must be checked
        // whichever value was loaded.
        QCOMPARE(child<QRadioButton>(&dialog, "color32")->isChecked(), !checks[0]);
        QCOMPARE(child<QCheckBox>(&dialog, "sound")->isChecked(), checks[1]);
        QCOMPARE(child<QCheckBox>(&dialog, "music")->isChecked(), checks[2]);
        QCOMPARE(child<QCheckBox>(&dialog, "windowMode")->isChecked(), checks[3]);
    }

    void saveConfirmsAndCloses()
    {
        // Three values that cannot survive unchanged: an account of 25 characters, a resolution
        // below the first number, and a sound value that is neither 0 nor 1.
        setUp(NoMarker, {{"ID", "abcdefghijklmnopqrstuvwxy"}, {"Resolution", 0}, {"SoundOnOFF", 2}});
        AutoDialog dialog(nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QStringList seen = saveAndConfirm(dialog);
        QCOMPARE(seen, (QStringList{QStringLiteral("Thông báo"), "260x120", QStringLiteral("Cài đặt thành công!"),
                                    "color: red; font-size: 14px; font-weight: bold; background: transparent;",
                                    "child of dialog"}));
        QVERIFY(!dialog.isVisible());
        // Untouched controls write the loaded values back, normalised.
        QCOMPARE(stored("ID"), QStringLiteral("abcdefghijklmnopqrst"));
        // Resolution 0 is out of range and was shown as the first entry, which is saved as 1. In
        // the same way SoundOnOFF 2 was shown as off and is saved as 0.
        QCOMPARE(stored("Resolution"), QStringLiteral("1"));
        QCOMPARE(stored("SoundOnOFF"), QStringLiteral("0"));
        QCOMPARE(stored("MusicOnOFF"), QStringLiteral("1"));
        QCOMPARE(stored("ColorDepth"), QStringLiteral("1"));
        QCOMPARE(stored("WindowMode"), QStringLiteral("0"));
        QCOMPARE(stored("FramePerSecond"), QStringLiteral("25"));
        QCOMPARE(stored("LangSelection"), QStringLiteral("Eng"));
    }

    // The player is told, and keeps the dialog with the choices made, to try again or close.
    void failedSaveKeepsTheDialogOpen_data()
    {
        QTest::addColumn<int>("scheme");
        QTest::addColumn<QString>("blocked"); // made a folder, so it cannot be written as a file
        QTest::addColumn<QByteArray>("optionFile");
#ifndef Q_OS_WIN // the registry itself serves there
        // "registry" is only a keyword that the test replaces by the sandbox's file path, because
        // no sandbox exists yet while the rows are built.
        QTest::newRow("registry stand-in unwritable") << int(NoMarker) << "registry" << QByteArray();
        QTest::newRow("registry stand-in unwritable, option file scheme") << int(Marker2) << "registry" << QByteArray();
#endif
        // The registry can be written in this row, so the failure of the option file alone must be
        // enough to report that saving failed.
        QTest::newRow("option file unwritable") << int(Marker2) << "LauncherOption.if" << QByteArray();
        // 7 bytes for the first line, 1048576 spaces and a final newline make 1048584 bytes, 8
        // more than 1 MiB. Nothing is blocked; the size itself makes the save fail.
        QTest::newRow("option file over 1 MiB") << int(Marker2) << QString()
                                                << "ID:old\n" + QByteArray(1024 * 1024, ' ') + '\n';
    }

    void failedSaveKeepsTheDialogOpen()
    {
        QFETCH(int, scheme);
        QFETCH(QString, blocked);
        QFETCH(QByteArray, optionFile);
        // An empty array is turned into a null one so that setUp() writes no file. A file of that
        // name would stop mkpath() below from creating the folder.
        setUp(scheme, {}, optionFile.isEmpty() ? QByteArray() : optionFile);
        // A folder standing at the file's path makes opening it for writing fail whatever rights
        // the user running the tests has, which removed write permission would not do for root.
        if (blocked == QLatin1String("registry"))
            QVERIFY(QDir().mkpath(registryFile()));
        else if (!blocked.isEmpty())
            QVERIFY(QDir().mkpath(blocked));
        AutoDialog dialog(nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        child<QLineEdit>(&dialog, "account")->setText(QStringLiteral("new"));
        const QStringList seen = saveAndConfirm(dialog);
        // value() gives an empty string when the list is too short, so a confirmation that never
        // appeared fails the comparison without an out-of-range access.
        QCOMPARE(seen.value(2), QStringLiteral("Không lưu được cài đặt"));
        QCOMPARE(seen.value(1), QStringLiteral("260x120"));
        QVERIFY(dialog.isVisible());
        QCOMPARE(child<QLineEdit>(&dialog, "account")->text(), QStringLiteral("new"));
        // The failed save must leave the previous file byte for byte as it was, not shortened or
        // half written.
        if (!optionFile.isEmpty())
            QCOMPARE(TestUtil::readFile(QStringLiteral("LauncherOption.if")), optionFile);
    }

    // Every row changes the controls in the same way except for the frame rate. Resolution
    // position 5 is saved as 6 without a marker but as 5 under marker 1, since only the first
    // counts from 1.
    void savedControls_data()
    {
        QTest::addColumn<int>("scheme");
        QTest::addColumn<int>("fpsPosition");
        QTest::addColumn<QStringList>("expected"); // name=value, or the option file's bytes
        QTest::newRow("res") << int(NoMarker) << 3
                             << QStringList{"ID=new", "Resolution=6", "ColorDepth=0", "SoundOnOFF=0",
                                            "MusicOnOFF=1", "WindowMode=0", "FramePerSecond=200"};
        QTest::newRow("dev") << int(Marker1) << 1
                             << QStringList{"UserID=new", "DisplayDeviceModeIndex=5", "DisplayColorBit=0",
                                            "SoundOn=0", "MusicOn=1", "FullScreenMode=0", "FramePerSecond=60"};
        // The option file takes the ten-entry list, so position 9 becomes DevModeIndex:10. The
        // frame rate goes to the registry even in this scheme.
        QTest::newRow("opt") << int(Marker2) << 2
                             << QStringList{"FramePerSecond=120", "file=DevModeIndex:10\nWindowMode:0\nID:new\n"};
    }

    void savedControls()
    {
        QFETCH(int, scheme);
        QFETCH(int, fpsPosition);
        QFETCH(QStringList, expected);
        setUp(scheme);
        AutoDialog dialog(nullptr);
        dialog.show();
        child<QLineEdit>(&dialog, "account")->setText(QStringLiteral("new"));
        // Both resolution lists are set in every scheme, to different positions, so the saved
        // number tells which of them the scheme reads.
        child<QComboBox>(&dialog, "resolution6")->setCurrentIndex(5);
        child<QComboBox>(&dialog, "resolution10")->setCurrentIndex(9);
        child<QComboBox>(&dialog, "fps")->setCurrentIndex(fpsPosition);
        // Colour, sound and music are set even under marker 2, where they are hidden. Window mode
        // is left as loaded: off without a marker, and on under marker 1, hence FullScreenMode=0
        // there.
        child<QRadioButton>(&dialog, "color16")->setChecked(true);
        child<QCheckBox>(&dialog, "sound")->setChecked(false);
        child<QCheckBox>(&dialog, "music")->setChecked(true);
        saveAndConfirm(dialog);
        for (const QString &entry : expected) {
            // Splits at the first equals sign only; whatever follows it, further equals signs
            // included, belongs to the value.
            const QString name = entry.section(QLatin1Char('='), 0, 0);
            const QString value = entry.section(QLatin1Char('='), 1);
            // The file is compared as a whole, so the order of its lines and their endings count
            // as well as the values.
            if (name == QLatin1String("file"))
                QCOMPARE(TestUtil::readFile(QStringLiteral("LauncherOption.if")),
                         TestUtil::withSystemLineEnds(value.toLatin1()));
            else
                QCOMPARE(stored(name), value);
        }
        // Under marker 2 the account belongs in the option file alone and must not turn up in the
        // registry too.
        if (scheme == Marker2)
            QCOMPARE(stored(QStringLiteral("ID")), QString());
    }

    void closeButtonWritesNothing()
    {
        const QByteArray options("DevModeIndex:3\nWindowMode:1\nID:hero\n");
        // No registry values are passed, so the key does not exist beforehand and any trace of it
        // after closing would come from the dialog.
        setUp(Marker2, {}, options);
        AutoDialog dialog(nullptr);
        dialog.show();
        // An unsaved edit, so that a close button which saved after all would change the file and
        // be noticed.
        child<QLineEdit>(&dialog, "account")->setText(QStringLiteral("changed"));
        child<QPushButton>(&dialog, "btnClose")->click();
        QVERIFY(!dialog.isVisible());
        QVERIFY(!sandbox->registryExists());
        QCOMPARE(TestUtil::readFile(QStringLiteral("LauncherOption.if")), options);
    }

    // Runs without a marker, where a save would create the registry key; its absence therefore
    // shows that Escape discards.
    void escapeWritesNothing()
    {
        AutoDialog dialog(nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QVERIFY(!sandbox->registryExists());
    }

    // Dragging has to work from the child widgets that cover the dialog, not just from the dialog
    // itself, and with the left button only.
    void drag_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("moves");
        QTest::newRow("left on background") << "background" << int(Qt::LeftButton) << true;
        QTest::newRow("left on a label") << "fpsLabel" << int(Qt::LeftButton) << true;
        QTest::newRow("right on background") << "background" << int(Qt::RightButton) << false;
    }

    void drag()
    {
        QFETCH(QString, target);
        QFETCH(int, button);
        QFETCH(bool, moves);
        AutoDialog dialog(nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Window systems may place a window some time after showing it. The drag starts only once
        // the dialog is at its known position, since the expected end is counted from there.
        QTRY_COMPARE(dialog.pos(), QPoint(732, 285));
        QWidget *w = child(&dialog, target);
        const auto b = Qt::MouseButton(button);
        const QPoint start = w->mapToGlobal(QPoint(5, 5));
        // A press names the button that changed and also lists it as held. The moves carry no
        // changed button, only the held one, as real mouse events do.
        sendMouse(w, QEvent::MouseButtonPress, start, b, b);
        sendMouse(w, QEvent::MouseMove, start + QPoint(30, 10), Qt::NoButton, b);
        sendMouse(w, QEvent::MouseMove, start + QPoint(-40, 20), Qt::NoButton, b);
        sendMouse(w, QEvent::MouseButtonRelease, start + QPoint(-40, 20), b, Qt::NoButton);
        // Both moves are offsets from the press, so the last one alone decides: 732 - 40 = 692 and
        // 285 + 20 = 305. A dialog that added them up would end at 722, 315.
        QTRY_COMPARE(dialog.pos(), moves ? QPoint(692, 305) : QPoint(732, 285));
    }
};

// Creates a QApplication, which widgets need; a display or a Qt platform plugin that stands in for
// one has to be available.
QTEST_MAIN(TestAutoDialog)
#include "tst_autodialog.moc"
