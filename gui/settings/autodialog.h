#pragma once

#include "core/settings/gamesettings.h"

#include <QDialog>
#include <QPoint>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The skinned, frameless dialog in which the player edits the game client's settings. It shows
// only the controls that the installed client build stores, fills them from the settings
// store when it is built, and writes them back on save.
class AutoDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AutoDialog(QWidget *parent);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private slots:
    void onSave();

private:
    void createControls();
    void showControlsOfScheme();
    void setControls(const GameSettings &settings);
    GameSettings gatherSettings() const;

    GameSettingsStore store;

    QLabel *background = nullptr;
    QLabel *accountLabel = nullptr;
    QLineEdit *account = nullptr;
    QLabel *resolution6Label = nullptr;
    QComboBox *resolution6 = nullptr;
    QLabel *resolution10Label = nullptr;
    QComboBox *resolution10 = nullptr;
    QLabel *languageLabel = nullptr;
    QComboBox *language = nullptr;
    QLabel *fpsLabel = nullptr;
    QComboBox *fps = nullptr;
    QLabel *colorLabel = nullptr;
    QRadioButton *color16 = nullptr;
    QRadioButton *color32 = nullptr;
    QCheckBox *windowMode = nullptr;
    QCheckBox *sound = nullptr;
    QLabel *soundLabel = nullptr;
    QCheckBox *music = nullptr;
    QLabel *musicLabel = nullptr;
    QPushButton *btnClose = nullptr;
    QPushButton *btnSave = nullptr;

    QPoint dragOffset;
};
