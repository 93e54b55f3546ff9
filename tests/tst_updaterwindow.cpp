// Dragging the frameless window, minimising it, and the status line it shows.
#include "gui/app/updater.h"
#include "support/testutil.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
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

    // How many pixels a label draws of its own (no background) in rows [top, top + rows).
    static int ink(QLabel *label, int top, int rows)
    {
        QImage image(label->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        label->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        int drawn = 0;
        for (int y = top; y < top + rows; ++y)
            for (int x = 0; x < image.width(); ++x)
                drawn += qAlpha(image.pixel(x, y)) > 0;
        return drawn;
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

    void statusLineIsDrawn_data()
    {
        // The skin's strip is 16 px at any display scaling; the font grows with the scaling.
        QTest::addColumn<qreal>("scale");
        QTest::newRow("font as the system gives it") << 1.0;
        QTest::newRow("font at 150 % scaling") << 1.5;
        QTest::newRow("font at 200 % scaling") << 2.0;
        QTest::newRow("font at 300 % scaling") << 3.0;
    }

    // The player's only feedback: the strip the skin gives the line shows the line's middle,
    // as a strip of that height centred on the whole line would, whatever the font's size or
    // line height; not its empty top with the glyphs cut off below.
    void statusLineIsDrawn()
    {
        QFETCH(qreal, scale);
        auto *status = window->findChild<QLabel *>(QStringLiteral("userInformation"));
        QFont font = status->font();
        if (font.pointSizeF() > 0)
            font.setPointSizeF(font.pointSizeF() * scale);
        else
            font.setPixelSize(qRound(font.pixelSize() * scale));
        status->setFont(font);
        window->SetUserMessage(QStringLiteral("Cập nhật thành công! Bạn có thể vào game bây giờ!"));
        QCOMPARE(status->geometry(), QRect(710, 650, 431, 16));

        // The same line, whole, in a strip much taller than it, and the band of that strip
        // that lies where the skin's strip lies when both are centred on the line.
        QLabel whole;
        whole.setFont(font);
        whole.setText(status->text());
        whole.resize(status->width(), 4 * QFontMetrics(font).height() + status->height());
        const int band = ink(&whole, (whole.height() - status->height()) / 2, status->height());
        const int shown = ink(status, 0, status->height());
        QVERIFY(band > 0);
        QVERIFY2(qAbs(shown - band) * 4 <= band,
                 qPrintable(QStringLiteral("%1 pixels drawn, %2 expected").arg(shown).arg(band)));
    }
};

QTEST_MAIN(TestUpdaterWindow)
#include "tst_updaterwindow.moc"
