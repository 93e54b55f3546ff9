#include "gui/update/password.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLineEdit>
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
    layout->addWidget(passwordEdit, 0, 0);
    layout->addWidget(buttonBox, 1, 0, 1, 2);
    setWindowTitle(QStringLiteral("Password"));
    setModal(true);
}

void Password::SlotPasswordEntered()
{
    emit PasswordEntered(passwordEdit->text());
    close();
}
