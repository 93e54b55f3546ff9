#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLineEdit;

// Asks the player for the update server's password. The text goes out through
// PasswordEntered only when "Login" is pressed; "Abort" sends nothing.
class Password : public QDialog
{
    Q_OBJECT

public:
    explicit Password(QWidget *parent);

signals:
    void PasswordEntered(QString password);

public slots:
    void SlotPasswordEntered();

private:
    QLineEdit *passwordEdit;
    QDialogButtonBox *buttonBox;
};
