/*
 * Builds the dialog on the stack and blocks in a nested event loop until the player closes it.
 */
#include "gui/app/noticedialog.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace NoticeStyle {
// The header's extern declaration gives this const array external linkage; without it the name
// would be local here.
const char Message[] = "color: red; font-size: 13px; font-weight: bold; background: transparent;";
}

void showNotice(QWidget *parent, int width, const QString &message, const QString &messageStyle)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Thông báo"));
    dialog.setFixedSize(width, 120);
    dialog.setStyleSheet(QStringLiteral("QDialog { background-color: black; }"));

    // The layout, label and button become children of the dialog and are deleted with it on
    // return.
    auto *layout = new QVBoxLayout(&dialog);
    layout->setAlignment(Qt::AlignCenter);
    layout->setSpacing(16);
    // Of the 120 pixels in height, margins take 36, spacing 16 and the button 30, leaving 38 for
    // the message.
    layout->setContentsMargins(16, 20, 16, 16);

    auto *label = new QLabel(message, &dialog);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(messageStyle);

    auto *ok = new QPushButton(QStringLiteral("OK"), &dialog);
    ok->setFixedSize(80, 30);
    ok->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: rgb(180,0,0); color: white; font-weight: bold; border-radius: 4px; "
        "border: none; }QPushButton:hover { background-color: rgb(220,0,0); }QPushButton:pressed { "
        "background-color: rgb(130,0,0); }"));

    layout->addWidget(label, 0);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);

    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.exec();
}
