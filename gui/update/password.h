#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLineEdit;

// Asks the player for the update server's password. The text goes out through
// PasswordEntered only when "Login" is pressed; "Abort" sends nothing. The Enter key answers
// only once the prompt has been on screen for a moment, and never as a held key's repeat: a
// key still down from the previous prompt, refused by the server, must not answer the next one.
class Password : public QDialog
{
    Q_OBJECT

public:
    explicit Password(QWidget *parent);

    // How long after it is shown the prompt takes the Enter key (tests set it).
    static void setEnterDelayMs(int ms);
    // Whether the Enter key answers the prompt now.
    bool takesEnter() const { return enterArmed; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

signals:
    void PasswordEntered(QString password);

public slots:
    void SlotPasswordEntered();

private:
    QLineEdit *passwordEdit;
    QDialogButtonBox *buttonBox;
    bool enterArmed = false;
};
