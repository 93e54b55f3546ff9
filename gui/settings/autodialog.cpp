/*
 * Builds the settings dialog at fixed positions and moves values between its controls and the
 * settings store. The constructor detects the storage scheme, creates the controls for both
 * schemes, hides those that do not apply and fills the rest from the store. Saving runs the other
 * way: onSave gathers the controls into a GameSettings and hands it to the store. setControls and
 * gatherSettings mirror each other and branch on the same scheme, so a new setting has to be added
 * to both.
 */
#include "gui/settings/autodialog.h"

#include "gui/app/noticedialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

namespace {

// The background label in createControls repeats this size as plain numbers, so the two must
// change together.
const int Width = 456;
const int Height = 510;
// QLineEdit also cuts text that is set from code, so a longer stored name is shown, and saved
// again, with its first 20 characters.
const int AccountMaxLength = 20;

const char FieldLabelStyle[] = "color: white; font-size: 12px; background: transparent; font-weight: bold;";
const char SmallLabelStyle[] = "color: white; font-size: 12px; background: transparent;";
const char LineEditStyle[] =
    "QLineEdit { background: rgba(30,0,0,200); color: white; border: 1px solid rgb(140,0,0); "
    "border-radius: 3px; padding: 1px 4px; font-size: 12px; }";
const char ListStyle[] =
    "QComboBox { background: rgba(30,0,0,200); color: white; border: 1px solid rgb(140,0,0); "
    "border-radius: 3px; padding: 1px 4px; font-size: 12px; }QComboBox::drop-down { border: none; "
    "width: 16px; }QComboBox QAbstractItemView { background: rgb(40,0,0); color: white; "
    "selection-background-color: rgb(150,0,0); }";
const char CheckStyle[] = "QCheckBox { color: white; font-size: 12px; background: transparent; }";
const char RadioStyle[] = "QRadioButton { color: white; font-size: 12px; background: transparent; }";
const char CloseStyle[] =
    "QPushButton { border: none; background: transparent; border-image: "
    "url(:/data/Resource/btn_close_dialog.png); }QPushButton:pressed { opacity: 0.7; }";
const char SaveStyle[] =
    "QPushButton { border: none; background: transparent; border-image: "
    "url(:/data/Resource/btn_save_dialog.png); }QPushButton:pressed { opacity: 0.7; }";
const char SavedStyle[] = "color: red; font-size: 14px; font-weight: bold; background: transparent;";

// Indexed by position in the fps list, so the order must match the items added in createControls;
// the two functions below also rely on there being four.
const int FpsValues[] = {25, 60, 120, 200};

// Returns the widget with its own type, so creating, placing and assigning it to a member fit in
// one expression. Ownership stays with the parent given to the constructor.
template<typename T>
T *place(T *widget, const QString &name, int x, int y, int w, int h, const char *style)
{
    widget->setObjectName(name);
    widget->setGeometry(x, y, w, h);
    widget->setStyleSheet(QLatin1String(style));
    return widget;
}

// The search starts at 1 because position 0 is also the fallback: 120 gives 2, while 25 and an
// unlisted 30 both give 0. Saving after loading 30 therefore stores 25.
int fpsPosition(int framesPerSecond)
{
    for (int i = 1; i < 4; ++i) {
        if (FpsValues[i] == framesPerSecond)
            return i;
    }
    return 0;
}

// A combo box without a selection reports -1, which falls back to 25 here.
int fpsAt(int position)
{
    return position >= 0 && position < 4 ? FpsValues[position] : FpsValues[0];
}

} // namespace

AutoDialog::AutoDialog(QWidget *parent)
    : QDialog(parent)
{
    // Has to come before showControlsOfScheme and setControls, which both branch on the detected
    // scheme.
    store.detectScheme();
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Lets the transparent parts of the background picture show what lies behind the dialog; on
    // Windows this works only for a frameless window.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(Width, Height);
    createControls();
    showControlsOfScheme();
    setControls(store.load());

    // The full screen, not its available area, and without the screen's origin.
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // On a 1920x1080 screen this gives (732, 285).
    move((screen.width() - Width) / 2, (screen.height() - Height) / 2);
}

void AutoDialog::createControls()
{
    // Siblings stack in creation order, so the background has to be created first or it would
    // cover the controls.
    background = place(new QLabel(this), QStringLiteral("background"), 0, 0, 456, 510,
                       "border-image: url(:/data/Resource/bg_auto.png);");
    accountLabel = place(new QLabel(QStringLiteral("Tài khoản:"), this), QStringLiteral("accountLabel"),
                         105, 80, 171, 18, FieldLabelStyle);
    account = place(new QLineEdit(this), QStringLiteral("account"), 105, 100, 171, 31, LineEditStyle);
    account->setMaxLength(AccountMaxLength);

    resolution6Label = place(new QLabel(QStringLiteral("Độ phân giải:"), this),
                             QStringLiteral("resolution6Label"), 105, 148, 171, 18, FieldLabelStyle);
    // Both resolution lists occupy the same place and only one is shown. What is stored is the
    // zero-based position, not the number in the text: "3: 1440x900" is index 2. Reordering the
    // items would change the meaning of saved settings.
    resolution6 = place(new QComboBox(this), QStringLiteral("resolution6"), 105, 166, 171, 28, ListStyle);
    resolution6->addItems({QStringLiteral("1: 1024x640"), QStringLiteral("2: 1280x800"),
                           QStringLiteral("3: 1440x900"), QStringLiteral("4: 1600x900"),
                           QStringLiteral("5: 1680x1050"), QStringLiteral("6: 1920x1080")});
    resolution10Label = place(new QLabel(QStringLiteral("Độ phân giải:"), this),
                              QStringLiteral("resolution10Label"), 105, 148, 171, 18, FieldLabelStyle);
    // An explicit hide is needed, since child widgets otherwise appear together with the dialog.
    // showControlsOfScheme reveals this pair when it applies.
    resolution10Label->hide();
    resolution10 = place(new QComboBox(this), QStringLiteral("resolution10"), 105, 166, 171, 28, ListStyle);
    resolution10->addItems({QStringLiteral("1:  800x600  (4:3)"), QStringLiteral("2:  1024x768 (4:3)"),
                            QStringLiteral("3:  1152x864 (4:3)"), QStringLiteral("4:  1280x720 (16:9)"),
                            QStringLiteral("5:  1280x800 (16:10)"), QStringLiteral("6:  1280x960 (4:3)"),
                            QStringLiteral("7:  1600x900 (16:9)"), QStringLiteral("8:  1680x1050 (16:10)"),
                            QStringLiteral("9:  1920x1080 (16:9)"), QStringLiteral("10: 1440x900 (16:10)")});
    resolution10->hide();

    languageLabel = place(new QLabel(QStringLiteral("Ngôn ngữ:"), this), QStringLiteral("languageLabel"),
                          105, 211, 171, 18, FieldLabelStyle);
    // Has a single entry and is neither filled by setControls nor read by gatherSettings.
    language = place(new QComboBox(this), QStringLiteral("language"), 105, 229, 171, 28, ListStyle);
    language->addItem(QStringLiteral("Tiếng Việt"));

    fpsLabel = place(new QLabel(QStringLiteral("FPS:"), this), QStringLiteral("fpsLabel"),
                     105, 274, 171, 18, FieldLabelStyle);
    fps = place(new QComboBox(this), QStringLiteral("fps"), 105, 292, 171, 28, ListStyle);
    fps->addItems({QStringLiteral("25 FPS"), QStringLiteral("60 FPS"), QStringLiteral("120 FPS"),
                   QStringLiteral("200 FPS")});

    colorLabel = place(new QLabel(QStringLiteral("Màu sắc:"), this), QStringLiteral("colorLabel"),
                       105, 337, 171, 18, FieldLabelStyle);
    color16 = place(new QRadioButton(QStringLiteral("Min(16 bit)"), this), QStringLiteral("color16"),
                    105, 355, 83, 24, RadioStyle);
    color32 = place(new QRadioButton(QStringLiteral("Max(32 bit)"), this), QStringLiteral("color32"),
                    193, 355, 83, 24, RadioStyle);
    color32->setChecked(true);

    // Never shown: it carries the loaded window mode through to the save.
    windowMode = place(new QCheckBox(QStringLiteral("Chế độ cửa sổ (Window Mode)"), this),
                       QStringLiteral("windowMode"), 105, 396, 201, 28, CheckStyle);
    windowMode->hide();

    // The box has no text of its own; a separate label puts the caption beneath it. Both are
    // centred on x = 40: 32 + 16/2 for the box, 9 + 62/2 for the label. Only a click on the box
    // toggles it.
    sound = place(new QCheckBox(this), QStringLiteral("sound"), 32, 199, 16, 16, CheckStyle);
    soundLabel = place(new QLabel(QStringLiteral("Âm\nThanh"), this), QStringLiteral("soundLabel"),
                       9, 217, 62, 32, SmallLabelStyle);
    soundLabel->setAlignment(Qt::AlignHCenter);
    music = place(new QCheckBox(this), QStringLiteral("music"), 32, 300, 16, 16, CheckStyle);
    musicLabel = place(new QLabel(QStringLiteral("Nhạc\nNền"), this), QStringLiteral("musicLabel"),
                       9, 318, 62, 32, SmallLabelStyle);
    musicLabel->setAlignment(Qt::AlignHCenter);

    btnClose = place(new QPushButton(this), QStringLiteral("btnClose"), 426, 10, 20, 20, CloseStyle);
    btnSave = place(new QPushButton(this), QStringLiteral("btnSave"), 203, 441, 130, 47, SaveStyle);

    // A button group is exclusive by default, so checking one depth clears the other.
    auto *colorGroup = new QButtonGroup(this);
    colorGroup->addButton(color16, 0);
    colorGroup->addButton(color32, 1);

    // Closing this way drops the edits, since only onSave writes to the store.
    connect(btnClose, SIGNAL(clicked()), this, SLOT(close()));
    connect(btnSave, SIGNAL(clicked()), this, SLOT(onSave()));
}

void AutoDialog::showControlsOfScheme()
{
    // createControls already leaves the form laid out for the other scheme, so there is nothing to
    // change.
    if (store.scheme() != SettingsScheme::OptionFile)
        return;
    // These are the controls that setControls and gatherSettings skip for the option file.
    // Account, frame rate and the hidden window mode serve both schemes.
    const QList<QWidget *> registryOnly{resolution6Label, resolution6, languageLabel, language,
                                        colorLabel, color16, color32, sound, soundLabel, music,
                                        musicLabel};
    for (QWidget *w : registryOnly)
        w->hide();
    resolution10Label->show();
    resolution10->show();
}

void AutoDialog::setControls(const GameSettings &settings)
{
    account->setText(settings.account);
    fps->setCurrentIndex(fpsPosition(settings.framesPerSecond));
    windowMode->setChecked(settings.windowMode);
    if (store.scheme() == SettingsScheme::OptionFile) {
        // This build keeps no colour, sound or music; those controls stay as created.
        resolution10->setCurrentIndex(settings.resolutionIndex);
        return;
    }
    resolution6->setCurrentIndex(settings.resolutionIndex);
    (settings.color32Bit ? color32 : color16)->setChecked(true);
    sound->setChecked(settings.soundOn);
    music->setChecked(settings.musicOn);
}

// For the option file, colour, sound and music are left as a new GameSettings has them, not taken
// from the hidden controls.
GameSettings AutoDialog::gatherSettings() const
{
    GameSettings s;
    s.account = account->text();
    s.framesPerSecond = fpsAt(fps->currentIndex());
    s.windowMode = windowMode->isChecked();
    if (store.scheme() == SettingsScheme::OptionFile) {
        s.resolutionIndex = resolution10->currentIndex();
        return s;
    }
    s.resolutionIndex = resolution6->currentIndex();
    // One of the two depths is always checked, so looking at color16 alone is enough.
    s.color32Bit = !color16->isChecked();
    s.soundOn = sound->isChecked();
    s.musicOn = music->isChecked();
    return s;
}

void AutoDialog::onSave()
{
    if (!store.save(gatherSettings())) {
        // Left open, so the player keeps the choices and may try again or close without saving.
        showNotice(this, 260, QStringLiteral("Không lưu được cài đặt"), QLatin1String(SavedStyle));
        return;
    }
    showNotice(this, 260, QStringLiteral("Cài đặt thành công!"), QLatin1String(SavedStyle));
    // Ends the exec() in OpenAutoPlay, where WA_DeleteOnClose has the dialog deleted; the next
    // opening builds a new one and loads the stored values again.
    close();
}

// The dialog has no title bar, so it is dragged by its surface; plain labels pass the press on to
// it, while buttons and fields keep theirs. The offset is the grab point within the window: a
// press at (900, 400) on a dialog at (732, 285) stores (168, 115).
void AutoDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        dragOffset = event->globalPos() - frameGeometry().topLeft();
}

void AutoDialog::mouseMoveEvent(QMouseEvent *event)
{
    // During a move event button() reports no button, so the held ones are tested through
    // buttons(). With the offset above, a move to (950, 420) puts the dialog at (782, 305).
    if (event->buttons() & Qt::LeftButton)
        move(event->globalPos() - dragOffset);
}
