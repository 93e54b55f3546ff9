#pragma once

class QString;
class QWidget;

namespace NoticeStyle {
// Message style of the launcher's own notices; the settings dialog uses a larger font.
extern const char Message[];
}

// The launcher's small black notice dialog titled "Thông báo": a red message and a red "OK"
// button. Runs modally and returns when it has been closed; the dialog is destroyed then.
void showNotice(QWidget *parent, int width, const QString &message, const QString &messageStyle);
