// The main window's form: geometry, stacking, focus order, texts and every style sheet
// byte for byte, and the state right after construction.
#include "gui/app/updater.h"
#include "support/httptestserver.h"
#include "support/testutil.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

// Compares a freshly built launcher window with literal values, so a changed rectangle, style
// sheet or creation order shows up as a failed comparison. Qt Test calls init() before and
// cleanup() after each test function and each data row, so what one check does to its window
// cannot reach the next. Widgets are looked up by object name through child(), which ends the run
// if one is missing. The temporary folder is shared by the whole run, while the window and the
// change of current directory are renewed each time. The picture test replaces the window with one
// that talks to its own server and leaves deleting it to cleanup().
class TestUpdaterForm : public QObject
{
    Q_OBJECT

private:
    // Owned by this class through a raw pointer: init() creates it, cleanup() deletes it, and a
    // test that swaps it must delete the old one first.
    Updater *window = nullptr;
    // The window starts updating at once: keep it in a folder of its own, away from any server.
    QTemporaryDir game;
    // Declared after the folder so that it is destroyed before it; Windows does not remove a
    // folder that is still a process's current directory.
    std::unique_ptr<TestUtil::ScopedCurrentDir> inGame;

    // Finds a descendant by both name and type, so a widget of the right name but another class
    // counts as missing. The fatal exit lets callers use the result without a null check.
    template<typename T = QWidget> T *child(const char *name)
    {
        auto *w = window->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("missing widget %s", name);
        return w;
    }

private slots:
    void init()
    {
        // Must come before the window is built, because the update begins in the constructor and
        // works in the current folder.
        inGame = std::make_unique<TestUtil::ScopedCurrentDir>(game.path());
        window = new Updater(QStringLiteral("127.0.0.1"), 1); // nothing listens on port 1
    }
    void cleanup()
    {
        // The window goes first, while the current directory is still the temporary one.
        delete window;
        window = nullptr;
        inGame.reset();
    }

    void windowItself()
    {
        QCOMPARE(window->objectName(), QStringLiteral("Updater"));
        QCOMPARE(window->size(), QSize(1471, 833));
        QCOMPARE(window->maximumSize(), QSize(1536, 977));
        QCOMPARE(window->windowTitle(), QStringLiteral("Pellwick"));
        QCOMPARE(window->styleSheet(), QStringLiteral("background:transparent"));
        QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(window->testAttribute(Qt::WA_TranslucentBackground));
        // Constructing the window must not show it; that is left to whoever creates it.
        QVERIFY(window->isHidden());
        QCOMPARE(window->centralWidget()->objectName(), QStringLiteral("centralWidget"));
        QCOMPARE(window->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    }

    void geometry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");
        // Positions are relative to the central widget. The picture's right edge, 530 + 941 =
        // 1471, meets the window's width.
        QTest::newRow("image") << "image" << QRect(530, 220, 941, 511);
        // Both bars share their left edge and width; this one starts 20 pixels below the other,
        // which leaves a gap of 8 between them.
        QTest::newRow("downloadProgress") << "downloadProgress" << QRect(695, 690, 508, 12);
        QTest::newRow("launchGame") << "launchGame" << QRect(1220, 660, 181, 51);
        QTest::newRow("btnQuit") << "btnQuit" << QRect(1385, 230, 20, 20);
        QTest::newRow("downloadProgress_C") << "downloadProgress_C" << QRect(695, 670, 508, 12);
        QTest::newRow("btnHomePage") << "btnHomePage" << QRect(1425, 360, 31, 31);
        QTest::newRow("btnRegisterPage") << "btnRegisterPage" << QRect(1425, 420, 31, 39);
        QTest::newRow("btnDonatePage") << "btnDonatePage" << QRect(1425, 490, 31, 35);
        // A control of no size: it exists and can be found by name but takes up no room. btnConfig
        // and the two radio buttons are the same.
        QTest::newRow("btnExit") << "btnExit" << QRect(1220, 250, 0, 0);
        QTest::newRow("btnConfig") << "btnConfig" << QRect(840, 620, 0, 0);
        QTest::newRow("btnAuto") << "btnAuto" << QRect(1425, 560, 31, 31);
        QTest::newRow("btnMini") << "btnMini" << QRect(1360, 230, 20, 20);
        QTest::newRow("btnBanner") << "btnBanner" << QRect(529, 297, 883, 338);
        QTest::newRow("userInformation") << "userInformation" << QRect(710, 650, 431, 16);
        QTest::newRow("radioSmall") << "radioSmall" << QRect(1050, 620, 0, 0);
        QTest::newRow("radioLarge") << "radioLarge" << QRect(1220, 620, 0, 0);
    }

    void geometry()
    {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        // The temporary byte array lives until the end of this statement, so the pointer stays
        // valid for the whole lookup.
        QWidget *w = child(name.toLatin1().constData());
        // geometry() is measured from the parent, so the rectangles mean nothing unless the parent
        // is the expected one.
        QCOMPARE(w->parentWidget(), window->centralWidget());
        QCOMPARE(w->geometry(), rect);
    }

    void styleSheets_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("sheet");
        // A single arg() fills every %1, so btnHome gives btnHome.png, btnHome_hover.png and
        // btnHome_push.png. Spaces and line breaks are part of what is compared.
        const auto threeState = [](const char *base) {
            return QString::fromLatin1("QPushButton{\nborder-image: url(:/data/Resource/%1.png);\n}\n"
                                       "QPushButton:hover{\nborder-image: url(:/data/Resource/%1_hover.png);\n}\n"
                                       "QPushButton:pressed {\nborder-image: url(:/data/Resource/%1_push.png);\n}")
                .arg(QLatin1String(base));
        };
        // Gives the trough and the chunk a picture each: progess_bar1 becomes progess_bar1.png and
        // progess_bar1_loading.png.
        const auto barSheet = [](const char *base) {
            return QString::fromLatin1("QProgressBar {\nborder: none;\nbackground: transparent;\n"
                                       "border-image: url(:/data/Resource/%1.png) 0 0 0 0 stretch stretch;\n}\n"
                                       "QProgressBar::chunk {\n"
                                       "border-image: url(:/data/Resource/%1_loading.png) 0 0 0 0 stretch stretch;\n}")
                .arg(QLatin1String(base));
        };
        const QString radio = QStringLiteral("color: white; font-size: 13px; font-weight: bold;");
        QTest::newRow("image") << "image"
                               << "background-image: url(:/data/Resource/bg.png) no-repeat center;";
        QTest::newRow("downloadProgress") << "downloadProgress" << barSheet("progess_bar1");
        QTest::newRow("downloadProgress_C") << "downloadProgress_C" << barSheet("progess_bar2");
        // Written out because it has a fourth, disabled state and differs from threeState() in
        // spacing and semicolons.
        QTest::newRow("launchGame")
            << "launchGame"
            << "QPushButton {\nborder-image: url(:/data/Resource/btnPlay.png)\n}\n"
               "QPushButton:hover{\nborder-image: url(:/data/Resource/btnPlay_hover.png);\n}\n"
               "QPushButton:pressed {\nborder-image: url(:/data/Resource/btnPlay_push.png);\n}\n"
               "QPushButton:disabled {\nborder-image: url(:/data/Resource/btnPlay_disabled.png)\n}";
        QTest::newRow("btnQuit") << "btnQuit"
                                 << "QPushButton{ \nborder-image: url(:/data/Resource/btnClose.png);\n}\n"
                                    "QPushButton:hover{\n\n}";
        QTest::newRow("btnMini") << "btnMini"
                                 << "QPushButton{\nborder-image: url(:/data/Resource/btnHide.png);\n}\n"
                                    "QPushButton:hover{\n}";
        QTest::newRow("btnHomePage") << "btnHomePage" << threeState("btnHome");
        QTest::newRow("btnRegisterPage") << "btnRegisterPage" << threeState("btnRegister");
        QTest::newRow("btnDonatePage") << "btnDonatePage" << threeState("btnDonate");
        QTest::newRow("btnExit") << "btnExit" << threeState("btnExit");
        QTest::newRow("btnConfig") << "btnConfig" << threeState("btnSetting");
        QTest::newRow("btnAuto") << "btnAuto" << threeState("btnAuto");
        QTest::newRow("btnBanner") << "btnBanner"
                                   << "border-image: url(:/data/Resource/banner.png)  no-repeat center;";
        // This label has no sheet of its own; its bold white text comes from the markup in the
        // text.
        QTest::newRow("userInformation") << "userInformation" << QString();
        QTest::newRow("radioSmall") << "radioSmall" << radio;
        QTest::newRow("radioLarge") << "radioLarge" << radio;
    }

    void styleSheets()
    {
        QFETCH(QString, name);
        QFETCH(QString, sheet);
        // styleSheet() returns what was set on the widget itself, not what it takes over from the
        // window's sheet.
        QCOMPARE(child(name.toLatin1().constData())->styleSheet().toUtf8(), sheet.toUtf8());
    }

    void texts()
    {
        // Push buttons show pictures and carry no text. Radio buttons are not QPushButtons, so
        // their captions do not trip this loop.
        for (auto *button : window->centralWidget()->findChildren<QPushButton *>())
            QVERIFY2(button->text().isEmpty(), qPrintable(button->objectName()));
        QCOMPARE(child<QLabel>("image")->text(), QString());
        QCOMPARE(child<QRadioButton>("radioSmall")->text().toUtf8(), QByteArray("Cửa sổ game nhỏ"));
        QCOMPARE(child<QRadioButton>("radioLarge")->text().toUtf8(), QByteArray("Cửa sổ game lớn"));
        // Nothing in this test runs the event loop, so the failed connection has had no chance to
        // replace the first status text.
        QCOMPARE(child<QLabel>("userInformation")->text().toUtf8(),
                 QByteArray("<b><font color=\"white\">Đang kết nối máy chủ</font></b>"));
    }

    void statusLineShowsTheMessageAsWritten_data()
    {
        QTest::addColumn<QString>("message");
        QTest::newRow("fixed text") << QStringLiteral("Cập nhật thành công! Bạn có thể vào game bây giờ!");
        QTest::newRow("name that looks like markup")
            << QStringLiteral("Không tải được tập tin: <font size=6 color=red>big</font>.pak");
        // The player must see the five characters &amp; as written, so the label has to hold
        // &amp;amp; for them, and <br> must not turn into a line break.
        QTest::newRow("entities and quotes") << QStringLiteral("Đang tải : a&amp;b \"c\" <br>.pak (0.00/1.00 MB)");
        // Unescaped, everything from the < on could be taken for the start of a tag and disappear
        // from the line.
        QTest::newRow("unclosed tag") << QStringLiteral("Đang tải : <b.pak");
    }

    // What the player reads is the message itself; the trace for support staff stays plain.
    void statusLineShowsTheMessageAsWritten()
    {
        QFETCH(QString, message);
        // Switches the status trace on; without it the message expected below would not be logged.
        QLoggingCategory::setFilterRules(QStringLiteral("pellwick.status.debug=true"));
        // Has to be set up before the message is sent. Qt Test fails the test if exactly this text
        // is not logged, which proves that the trace carries the message without markup.
        QTest::ignoreMessage(QtDebugMsg, message.toUtf8().constData());
        window->SetUserMessage(message);
        // The rules apply to the whole process, so they are cleared before the next test runs.
        QLoggingCategory::setFilterRules(QString());
        // Turns the label's HTML back into the text a reader sees, which must equal the message
        // character for character.
        QTextDocument shown;
        shown.setHtml(child<QLabel>("userInformation")->text());
        QCOMPARE(shown.toPlainText(), message);
    }

    void stackingAndFocusOrder()
    {
        // The two lists differ in one widget: image is created third but lies at the bottom of the
        // stack, so that it does not cover the controls.
        const QStringList created = {"downloadProgress", "launchGame", "image", "btnQuit", "downloadProgress_C",
                                     "btnHomePage", "btnRegisterPage", "btnDonatePage", "btnExit", "btnConfig",
                                     "btnAuto", "btnMini", "btnBanner", "userInformation", "radioSmall",
                                     "radioLarge"};
        const QStringList stacked = {"image", "downloadProgress", "launchGame", "btnQuit", "downloadProgress_C",
                                     "btnHomePage", "btnRegisterPage", "btnDonatePage", "btnExit", "btnConfig",
                                     "btnAuto", "btnMini", "btnBanner", "userInformation", "radioSmall",
                                     "radioLarge"};
        QStringList order;
        // children() may also hold objects that are not widgets, such as a layout, and those have
        // no place in the stack.
        for (QObject *o : window->centralWidget()->children())
            if (o->isWidgetType())
                order << o->objectName();
        QCOMPARE(order, stacked); // children() lists bottom to top after raise()

        // Focus chain follows creation order among the widgets that take focus.
        QStringList chain;
        QWidget *w = child("downloadProgress");
        // The focus chain is a ring without an end, so the walk is bounded by the number of names:
        // 16 steps from the first widget created.
        for (int i = 0; i < created.size(); ++i) {
            chain << w->objectName();
            w = w->nextInFocusChain();
        }
        QCOMPARE(chain, created);
    }

    void initialState()
    {
        auto *play = child<QPushButton>("launchGame");
        QVERIFY(!play->isEnabled());
        QVERIFY(child("btnBanner")->isHidden());
        // The window is not shown, so isVisible() would be false for every child and prove
        // nothing; this asks whether the banner would appear along with the window.
        QVERIFY(!child("btnBanner")->isVisibleTo(window));
        QCOMPARE(child<QProgressBar>("downloadProgress")->value(), 0);
        QVERIFY(!child<QProgressBar>("downloadProgress")->isTextVisible());
        QCOMPARE(child<QProgressBar>("downloadProgress_C")->value(), 0);
        // A maximum of 0 by 0 keeps these controls without area even if something tries to resize
        // them.
        for (const char *zero : {"btnExit", "btnConfig", "radioSmall", "radioLarge"})
            QCOMPARE(child(zero)->maximumSize(), QSize(0, 0));
        QCOMPARE(child("btnBanner")->cursor().shape(), Qt::PointingHandCursor);
    }

    void disabledPlayButtonShowsItsPicture()
    {
        // What the disabled button shows must look like its disabled picture, not the normal one.
        // A server that never answers keeps the update, and the button, where they start.
        HttpTestServer silent([](const HttpTestServer::Request &) { return HttpTestServer::Response::stall(); });
        // init() has already built a window for the dead port; it is replaced by one whose request
        // is accepted but left unanswered. The button must be looked up after the swap, as the old
        // one is gone.
        delete window;
        window = new Updater(QStringLiteral("127.0.0.1"), silent.port());
        auto *play = child<QPushButton>("launchGame");
        window->show();
        // Waits until the window is really on the screen before the button is captured.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QImage shown = play->grab().toImage();
        const auto distanceTo = [&](const char *name) {
            QImage picture(QStringLiteral(":/data/Resource/%1.png").arg(QLatin1String(name)));
            // A picture that cannot be loaded counts as extremely far away. If both were missing,
            // the check would be 1e9 < 5e8 and fail.
            if (picture.isNull())
                return 1e9;
            // Stretched to the button's exact size, as a border image is, so that the same x and y
            // mean the same spot in both.
            picture = picture.scaled(play->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            double sum = 0;
            for (int y = 0; y < play->height(); ++y)
                for (int x = 0; x < play->width(); ++x) {
                    // On a scaled display the captured image has more pixels than the button has
                    // units. At twice the scale it is 362 wide for a button of 181, so x = 100
                    // reads column 200.
                    const QColor a = shown.pixelColor(x * shown.width() / play->width(), y * shown.height() / play->height());
                    const QColor b = picture.pixelColor(x, y);
                    if (b.alpha() < 255)
                        continue; // translucent corners depend on what lies beneath
                    sum += qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
                }
            return sum;
        };
        const double disabled = distanceTo("btnPlay_disabled");
        // The measure is relative because scaling alone causes small differences: a distance of
        // 1000 to the disabled picture passes only if the normal one is more than 2000 away.
        QVERIFY2(disabled < distanceTo("btnPlay") / 2, qPrintable(QString::number(disabled)));
    }
};

// Widgets need a full QApplication, which this macro creates, unlike its guiless counterpart.
QTEST_MAIN(TestUpdaterForm)
#include "tst_updaterform.moc"
