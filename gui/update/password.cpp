#include "gui/update/password.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QKeyEvent>
#include <QPushButton>

Password::Password(QWidget *parent)
    : QDialog(parent)
{
    auto *layout = new QGridLayout(this);
    passwordEdit = new QLineEdit(this);
    passwordEdit->setEchoMode(QLineEdit::Password);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Login"));
    buttonBox->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abort"));
    connect(buttonBox->button(QDialogButtonBox::Cancel), SIGNAL(clicked()), this, SLOT(close()));
    connect(buttonBox->button(QDialogButtonBox::Ok), SIGNAL(clicked()), this, SLOT(SlotPasswordEntered()));
    installEventFilter(this);
    passwordEdit->installEventFilter(this);
    for (QAbstractButton *button : buttonBox->buttons())
        button->installEventFilter(this);
    layout->addWidget(passwordEdit, 0, 0);
    layout->addWidget(buttonBox, 1, 0, 1, 2);
    setWindowTitle(QStringLiteral("Password"));
    setModal(true);
    // The main window's "background:transparent" reaches every child without a background of
    // its own; on a top-level dialog without translucency that paints it black, with dark
    // captions on it. The prompt keeps the system's colours.
    setStyleSheet(QStringLiteral(
        "QDialog { background-color: palette(window); }"
        "QLineEdit { background-color: palette(base); border: 1px solid palette(mid); padding: 3px; }"
        "QPushButton { background-color: palette(button); color: palette(button-text);"
        " border: 1px solid palette(mid); border-radius: 3px; padding: 4px 14px; }"
        "QPushButton:default { border-color: palette(highlight); }"
        "QPushButton:pressed { background-color: palette(mid); }"));
}

void Password::SlotPasswordEntered()
{
    emit PasswordEntered(passwordEdit->text());
    close();
}

// The field and both buttons take Enter themselves (a focused button clicks on it), so the
// dialog looks at the key before any of them does.
bool Password::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // A key that was down before this prompt appeared reaches it only as repeats.
        if (enter && key->isAutoRepeat()) {
            event->accept();
            return event->type() == QEvent::KeyPress;
        }
    }
    return QDialog::eventFilter(watched, event);
}
