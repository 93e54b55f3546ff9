#pragma once

#include <QString>

class QLabel;
class QMainWindow;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QWidget;

// The main window's fixed form: absolute geometry, no layout manager. The widgets are
// children of the window; this record only points at them.
struct UpdaterUi
{
    QWidget *centralWidget = nullptr;
    QProgressBar *downloadProgress = nullptr;
    QPushButton *launchGame = nullptr;
    QLabel *image = nullptr;
    QPushButton *btnQuit = nullptr;
    QProgressBar *downloadProgress_C = nullptr;
    QPushButton *btnHomePage = nullptr;
    QPushButton *btnRegisterPage = nullptr;
    QPushButton *btnDonatePage = nullptr;
    QPushButton *btnExit = nullptr;
    QPushButton *btnConfig = nullptr;
    QPushButton *btnAuto = nullptr;
    QPushButton *btnMini = nullptr;
    QPushButton *btnBanner = nullptr;
    QLabel *userInformation = nullptr;
    QRadioButton *radioSmall = nullptr;
    QRadioButton *radioLarge = nullptr;

    void setupUi(QMainWindow *window);
    void retranslateUi(QMainWindow *window);
};

// The skin of the form, kept apart so the exact sheets can be checked.
namespace UpdaterSkin {
QString threeStateSheet(const QString &base);
QString playSheet();
QString closeSheet();
QString minimiseSheet();
QString barSheet(const QString &base);
}
