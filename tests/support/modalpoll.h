#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace TestUtil {

// Calls act with the active modal widget every 20 ms until it returns true. Modal dialogs run
// their own event loop, so a test drives them from a timer started before the click that opens
// them. After 10 s without success the modal widget is closed, so a failing test ends instead
// of hanging; the test's own checks then report what was missing.
inline QTimer *onModal(std::function<bool(QWidget *)> act)
{
    auto *timer = new QTimer(qApp);
    timer->setObjectName(QStringLiteral("TestUtil.onModal"));
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, ticks] {
        QWidget *modal = QApplication::activeModalWidget();
        const bool done = modal && act(modal);
        if (!done && ++*ticks < 500)
            return;
        if (!done && modal)
            modal->close();
        timer->stop();
        timer->deleteLater();
    });
    timer->start(20);
    return timer;
}

// Ends the polls a test left behind (they may hold references into its stack).
inline void stopModalPolls()
{
    const auto polls = qApp->findChildren<QTimer *>(QStringLiteral("TestUtil.onModal"), Qt::FindDirectChildrenOnly);
    qDeleteAll(polls);
}

}
