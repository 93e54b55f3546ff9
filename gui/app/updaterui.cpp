/*
 * Builds the main window's form in code: the skin functions compose style sheet text, three small
 * factories turn a name, a rectangle and mostly a sheet into a child widget, and setupUi assembles
 * them and ends with retranslateUi. The record's pointers are null until setupUi has run, so it
 * comes before any other use of them. Every widget sits under centralWidget, which the window
 * takes over, so Qt's parent chain deletes them. Focus order and stacking order are set
 * separately, the first by creation, the second by a pass of raise() calls.
 */
#include "gui/app/updaterui.h"
#include "gui/app/statusline.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>

namespace UpdaterSkin {

static QString lines(const QStringList &l)
{
    return l.join(QLatin1Char('\n'));
}

// The text in pic stops before the file suffix, so each rule completes the same address: btnHome
// yields btnHome.png, btnHome_hover.png and btnHome_push.png. A pressed button is usually hovered
// too, and of equally specific rules the last one wins, so the pressed rule has to stay below the
// hover rule.
QString threeStateSheet(const QString &base)
{
    const QString pic = QStringLiteral("border-image: url(:/data/Resource/") + base;
    return lines({QStringLiteral("QPushButton{"), pic + QStringLiteral(".png);"), QStringLiteral("}"),
                  QStringLiteral("QPushButton:hover{"), pic + QStringLiteral("_hover.png);"), QStringLiteral("}"),
                  QStringLiteral("QPushButton:pressed {"), pic + QStringLiteral("_push.png);"),
                  QStringLiteral("}")});
}

// Written out instead of using threeStateSheet because this button has a fourth picture, for the
// disabled state. That rule comes last so that it wins over the others.
QString playSheet()
{
    return lines({QStringLiteral("QPushButton {"),
                  QStringLiteral("border-image: url(:/data/Resource/btnPlay.png)"),
                  QStringLiteral("}"),
                  QStringLiteral("QPushButton:hover{"),
                  QStringLiteral("border-image: url(:/data/Resource/btnPlay_hover.png);"),
                  QStringLiteral("}"),
                  QStringLiteral("QPushButton:pressed {"),
                  QStringLiteral("border-image: url(:/data/Resource/btnPlay_push.png);"),
                  QStringLiteral("}"),
                  QStringLiteral("QPushButton:disabled {"),
                  QStringLiteral("border-image: url(:/data/Resource/btnPlay_disabled.png)"),
                  QStringLiteral("}")});
}

// The hover rule is empty, so the normal picture stays under the mouse; the null QString only adds
// a blank line.
QString closeSheet()
{
    return lines({QStringLiteral("QPushButton{ "),
                  QStringLiteral("border-image: url(:/data/Resource/btnClose.png);"),
                  QStringLiteral("}"), QStringLiteral("QPushButton:hover{"), QString(),
                  QStringLiteral("}")});
}

QString minimiseSheet()
{
    return lines({QStringLiteral("QPushButton{"),
                  QStringLiteral("border-image: url(:/data/Resource/btnHide.png);"),
                  QStringLiteral("}"), QStringLiteral("QPushButton:hover{"), QStringLiteral("}")});
}

// The base names two pictures: progess_bar1 gives progess_bar1.png for the trough and
// progess_bar1_loading.png for the filled part. The four zeros cut no borders off the picture, so
// all of it is stretched over its area.
QString barSheet(const QString &base)
{
    const QString pic = QStringLiteral("border-image: url(:/data/Resource/") + base;
    return lines({QStringLiteral("QProgressBar {"), QStringLiteral("border: none;"),
                  QStringLiteral("background: transparent;"),
                  pic + QStringLiteral(".png) 0 0 0 0 stretch stretch;"), QStringLiteral("}"),
                  QStringLiteral("QProgressBar::chunk {"),
                  pic + QStringLiteral("_loading.png) 0 0 0 0 stretch stretch;"), QStringLiteral("}")});
}

}

namespace {

QPushButton *imageButton(QWidget *parent, const char *name, const QRect &geometry, const QString &sheet)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    button->setStyleSheet(sheet);
    return button;
}

QProgressBar *bar(QWidget *parent, const char *name, const QRect &geometry, const QString &sheet)
{
    auto *progress = new QProgressBar(parent);
    progress->setObjectName(QLatin1String(name));
    progress->setGeometry(geometry);
    progress->setStyleSheet(sheet);
    // A new QProgressBar has no valid value yet; zero makes it start as an empty bar in the
    // default range of 0 to 100.
    progress->setValue(0);
    progress->setTextVisible(false);
    return progress;
}

QRadioButton *sizeChoice(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *radio = new QRadioButton(parent);
    radio->setObjectName(QLatin1String(name));
    radio->setGeometry(geometry);
    // The zero maximum keeps the button from taking up any pixels, even if its geometry is changed
    // later. It still holds a checked state that other code can set and read.
    radio->setMaximumSize(QSize(0, 0));
    radio->setStyleSheet(QStringLiteral("color: white; font-size: 13px; font-weight: bold;"));
    return radio;
}

}

void UpdaterUi::setupUi(QMainWindow *window)
{
    using namespace UpdaterSkin;
    // A name the caller has already given is kept.
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("Updater"));
    window->setEnabled(true);
    // The width ends exactly at the right edge of the background picture, 530 + 941 = 1471.
    window->resize(1471, 833);
    QSizePolicy fixed(QSizePolicy::Fixed, QSizePolicy::Fixed);
    fixed.setHorizontalStretch(0);
    fixed.setVerticalStretch(0);
    window->setSizePolicy(fixed);
    window->setMinimumSize(QSize(0, 0));
    window->setMaximumSize(QSize(1536, 977));

    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    centralWidget->setSizePolicy(fixed);

    // Creation order is the keyboard focus order.
    downloadProgress = bar(centralWidget, "downloadProgress", QRect(695, 690, 508, 12),
                           barSheet(QStringLiteral("progess_bar1")));
    launchGame = imageButton(centralWidget, "launchGame", QRect(1220, 660, 181, 51), playSheet());
    // Starts disabled, so the disabled picture shows and clicks do nothing until other code
    // enables it.
    launchGame->setEnabled(false);
    // Created after two widgets that it overlaps, so by creation order alone it would cover them;
    // the raise pass below puts it at the bottom.
    image = new QLabel(centralWidget);
    image->setObjectName(QStringLiteral("image"));
    image->setGeometry(QRect(530, 220, 941, 511));
    image->setStyleSheet(QStringLiteral("background-image: url(:/data/Resource/bg.png) no-repeat center;"));
    btnQuit = imageButton(centralWidget, "btnQuit", QRect(1385, 230, 20, 20), closeSheet());
    downloadProgress_C = bar(centralWidget, "downloadProgress_C", QRect(695, 670, 508, 12),
                             barSheet(QStringLiteral("progess_bar2")));
    btnHomePage = imageButton(centralWidget, "btnHomePage", QRect(1425, 360, 31, 31),
                              threeStateSheet(QStringLiteral("btnHome")));
    btnRegisterPage = imageButton(centralWidget, "btnRegisterPage", QRect(1425, 420, 31, 39),
                                  threeStateSheet(QStringLiteral("btnRegister")));
    btnDonatePage = imageButton(centralWidget, "btnDonatePage", QRect(1425, 490, 31, 35),
                                threeStateSheet(QStringLiteral("btnDonate")));
    btnExit = imageButton(centralWidget, "btnExit", QRect(1220, 250, 0, 0),
                          threeStateSheet(QStringLiteral("btnExit")));
    // Like the size choices, this button exists but cannot be seen: the maximum pins it to zero
    // size. The same goes for btnConfig.
    btnExit->setMaximumSize(QSize(0, 0));
    btnConfig = imageButton(centralWidget, "btnConfig", QRect(840, 620, 0, 0),
                            threeStateSheet(QStringLiteral("btnSetting")));
    btnConfig->setMaximumSize(QSize(0, 0));
    btnAuto = imageButton(centralWidget, "btnAuto", QRect(1425, 560, 31, 31),
                          threeStateSheet(QStringLiteral("btnAuto")));
    btnMini = imageButton(centralWidget, "btnMini", QRect(1360, 230, 20, 20), minimiseSheet());
    // PlaceWebPanel reads this rectangle to lay the news panel over it, so a change here moves the
    // panel as well. With 883x338 the panel becomes 907x362, starts two pixels up and left, and is
    // masked to 881x336.
    btnBanner = imageButton(centralWidget, "btnBanner", QRect(529, 297, 883, 338),
                            QStringLiteral("border-image: url(:/data/Resource/banner.png)  no-repeat center;"));
    btnBanner->setCursor(QCursor(Qt::PointingHandCursor));
    userInformation = new QLabel(centralWidget);
    userInformation->setObjectName(QStringLiteral("userInformation"));
    userInformation->setGeometry(QRect(710, 650, 431, 16));
    StatusLine::keepLineCentred(userInformation);
    radioSmall = sizeChoice(centralWidget, "radioSmall", QRect(1050, 620, 0, 0));
    radioLarge = sizeChoice(centralWidget, "radioLarge", QRect(1220, 620, 0, 0));

    // The window now owns centralWidget and sizes it; the coordinates above are relative to that
    // widget, not to the screen.
    window->setCentralWidget(centralWidget);

    // Stacking, bottom to top: the background picture lies beneath everything else.
    for (QWidget *w : {static_cast<QWidget *>(image), static_cast<QWidget *>(downloadProgress),
                       static_cast<QWidget *>(launchGame), static_cast<QWidget *>(btnQuit),
                       static_cast<QWidget *>(downloadProgress_C), static_cast<QWidget *>(btnHomePage),
                       static_cast<QWidget *>(btnRegisterPage), static_cast<QWidget *>(btnDonatePage),
                       static_cast<QWidget *>(btnExit), static_cast<QWidget *>(btnConfig),
                       static_cast<QWidget *>(btnAuto), static_cast<QWidget *>(btnMini),
                       static_cast<QWidget *>(btnBanner), static_cast<QWidget *>(userInformation),
                       static_cast<QWidget *>(radioSmall), static_cast<QWidget *>(radioLarge)})
        w->raise();

    // Comes last because it dereferences the labels, buttons and size choices created above.
    retranslateUi(window);
}

// May be called again after a language change, but it also puts the status line back to its
// starting text. The lookup context is "Updater", not this struct's name; without a matching
// translation the source text is shown.
void UpdaterUi::retranslateUi(QMainWindow *window)
{
    window->setWindowTitle(QCoreApplication::translate("Updater", "Pellwick"));
    // The pictures stand for the captions, and any text would be drawn over them.
    for (QPushButton *b : {launchGame, btnQuit, btnHomePage, btnRegisterPage, btnDonatePage, btnExit,
                           btnConfig, btnAuto, btnMini, btnBanner})
        b->setText(QString());
    image->setText(QString());
    userInformation->setText(QCoreApplication::translate("Updater", "Starting..."));
    radioSmall->setText(QCoreApplication::translate("Updater", "Cửa sổ game nhỏ"));
    radioLarge->setText(QCoreApplication::translate("Updater", "Cửa sổ game lớn"));
}
