// Dragging the frameless window and minimising it.
#include "gui/app/updater.h"
#include "support/testutil.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

class TestUpdaterWindow : public QObject
{
    Q_OBJECT

private:
    Updater *window = nullptr;
    QTemporaryDir game;
    std::unique_ptr<TestUtil::ScopedCurrentDir> inGame;

    void send(QEvent::Type type, const QPoint &global, Qt::MouseButton button, Qt::MouseButtons held)
    {
        const QPoint local = window->mapFromGlobal(global);
        QMouseEvent event(type, local, global, button, held, Qt::NoModifier);
        QApplication::sendEvent(window, &event);
    }

private slots:
    void init()
    {
        inGame = std::make_unique<TestUtil::ScopedCurrentDir>(game.path());
        window = new Updater(QStringLiteral("127.0.0.1"), 1); // nothing listens on port 1
        window->show();
        window->move(100, 50);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_COMPARE(window->pos(), QPoint(100, 50));
    }

    void cleanup()
    {
        delete window;
        window = nullptr;
        inGame.reset();
    }

    void drag_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("moves");
        QTest::newRow("left drag moves") << int(Qt::LeftButton) << true;
        QTest::newRow("right drag does not") << int(Qt::RightButton) << false;
        QTest::newRow("middle drag does not") << int(Qt::MiddleButton) << false;
    }

    void drag()
    {
        QFETCH(int, button);
        QFETCH(bool, moves);
        const auto b = Qt::MouseButton(button);
        // A point on the background picture.
        const QPoint start = window->mapToGlobal(QPoint(600, 600));
        send(QEvent::MouseButtonPress, start, b, b);
        send(QEvent::MouseMove, start + QPoint(40, 25), Qt::NoButton, b);
        send(QEvent::MouseMove, start + QPoint(70, -30), Qt::NoButton, b);
        send(QEvent::MouseButtonRelease, start + QPoint(70, -30), b, Qt::NoButton);
        QTRY_COMPARE(window->pos(), moves ? QPoint(170, 20) : QPoint(100, 50));
    }

    void moveWithoutHeldButtonDoesNothing()
    {
        const QPoint start = window->mapToGlobal(QPoint(600, 600));
        send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, start, Qt::LeftButton, Qt::NoButton);
        send(QEvent::MouseMove, start + QPoint(50, 50), Qt::NoButton, Qt::NoButton);
        QTest::qWait(50);
        QCOMPARE(window->pos(), QPoint(100, 50));
    }

    void minimiseButton()
    {
        window->findChild<QPushButton *>(QStringLiteral("btnMini"))->click();
        QTRY_VERIFY(window->isMinimized());
    }
};

QTEST_MAIN(TestUpdaterWindow)
#include "tst_updaterwindow.moc"
