#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLineEdit;

// Asks the player for the update server's password. The text goes out through
// PasswordEntered only when "Login" is pressed; "Abort" sends nothing. A held Enter key's
// repeats answer nothing: the key still down from the previous prompt, whose password the
// server refused at once, must not answer the next one, and that one the next, for ever.
class Password : public QDialog
{
    Q_OBJECT

public:
    explicit Password(QWidget *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void PasswordEntered(QString password);

public slots:
    void SlotPasswordEntered();

private:
    QLineEdit *passwordEdit;
    QDialogButtonBox *buttonBox;
};
