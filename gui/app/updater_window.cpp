#include "gui/app/updater.h"
#include "gui/app/updaterui.h"

#include "core/buildconfig.h"
#include "core/platform/instancelock.h"
#include "core/platform/processexit.h"

#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegion>
#include <QTimer>

void Updater::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        dragOffset = event->globalPos() - frameGeometry().topLeft();
        event->accept();
    }
}

void Updater::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton) {
        move(event->globalPos() - dragOffset);
        event->accept();
    }
}

void Updater::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    PlaceWebPanel();
}

void Updater::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    PlaceWebPanel();
}

void Updater::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Windows keeps an owned prompt above its owner, but wine does not always when the owner is
    // shown after the prompt: the player would face a window that takes no clicks.
    QTimer::singleShot(0, this, [this] { keepDialogAbovePanel(); });
    QTimer::singleShot(100, Qt::PreciseTimer, this, [this] {
        PlaceWebPanel();
        if (webPanel) {
            webPanel->show();
            webPanel->raise();
            keepDialogAbovePanel();
            LoadWebPage(QString::fromUtf8(BuildConfig::NewsPage));
        }
    });
}

void Updater::keepDialogAbovePanel()
{
    // The panel is a window of its own: shown or raised while a dialog is open (the password
    // prompt often is, 100 ms after the first show), it would cover that dialog.
    QWidget *dialog = QApplication::activeModalWidget();
    if (!dialog || dialog == this || !dialog->isVisible())
        return;
    dialog->raise();
    dialog->activateWindow();
}

void Updater::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    if (webPanel)
        webPanel->hide();
}

void Updater::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // The window was brought forward (a click, the taskbar) while a prompt blocks it: the
    // prompt comes forward with it.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        keepDialogAbovePanel();
    if (event->type() != QEvent::WindowStateChange)
        return;
    if (isMinimized()) {
        if (webPanel)
            webPanel->hide();
    } else {
        if (webPanel) {
            webPanel->show();
            keepDialogAbovePanel();
        }
        PlaceWebPanel();
    }
}

void Updater::PlaceWebPanel()
{
    if (!webPanel)
        return;
    const QRect banner = ui->btnBanner->geometry();
    const QPoint global = ui->centralWidget->mapToGlobal(banner.topLeft());
    webPanel->setGeometry(global.x() - 2, global.y() - 2, banner.width() + 24, banner.height() + 24);
    webPanel->setMask(QRegion(2, 2, banner.width() - 2, banner.height() - 2));
}

void Updater::OnMinimize()
{
    showMinimized();
}

void Updater::OnExit()
{
    const auto answer = QMessageBox::warning(nullptr, QStringLiteral("Pellwick"),
                                             QStringLiteral("Bạn có muốn tắt Pellwick"),
                                             QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    close();
    // Ending now skips every destructor: the lock is given back first, or its file stays.
    if (instanceLock)
        instanceLock->unlock();
    endProcessNow(0);
}
