// The main window's remaining buttons end to end: the settings dialog from btnAuto, the
// screen-size buttons over host.ini, the outside configuration tools and the page links.
#include "gui/app/updater.h"
#include "gui/settings/autodialog.h"

#include "core/buildconfig.h"
#include "support/filesizelimit.h"
#include "support/modalpoll.h"
#include "support/testutil.h"

#include <QComboBox>
#include <QLabel>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

// Stands in for the system browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Kept in order of arrival, so a link opened twice shows up as two entries and fails the
    // comparison in links().
    QList<QUrl> urls;
public slots:
    // QDesktopServices looks this slot up by the name passed to setUrlHandler, so renaming it or
    // changing its QUrl argument breaks links() at run time, not at compile time.
    void open(const QUrl &url) { urls << url; }
};

// A test first writes the files it needs under relative names, then calls openWindow(), then acts
// on widgets found by object name. Handlers for modal windows are registered before the click that
// raises them, because that click returns only once the modal has been dealt with.
class TestUpdaterSettings : public QObject
{
    Q_OBJECT

private:
    // Has to outlive the window, which works on the sandbox's files; cleanup() keeps that order.
    std::unique_ptr<TestUtil::GameSandbox> sandbox;
    // Owned here: created by openWindow(), deleted by cleanup(), and null whenever no window is
    // open.
    Updater *window = nullptr;

    QString registryFile() const { return sandbox->registryFile(); }

    // Searches the whole tree below parent for a widget with both this object name and type T. A
    // miss ends the program, so callers use the result without a null check; a widget of the right
    // name but another type counts as a miss too.
    template<typename T = QWidget> T *child(QObject *parent, const char *name)
    {
        auto *w = parent->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("missing widget %s", name);
        return w;
    }

    // Call it after the test's files are in place: screenSizeLoaded() expects the buttons to
    // reflect host.ini as soon as this returns.
    void openWindow()
    {
        // A loopback port that nothing listens on: the update fails at once and stays out of
        // the game folder, whatever serves the build's own update port.
        QTcpServer probe;
        // With no port given, the system picks a free one.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        // Read before close(), after which the server no longer reports a port.
        const quint16 closedPort = probe.serverPort();
        probe.close();
        window = new Updater(QStringLiteral("127.0.0.1"), closedPort);
        window->show();
        // A fixed place on the screen, because settingsDialogOpensCentred() compares the dialog's
        // absolute position, which follows from this one.
        window->move(100, 50);
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }

    // Reads one value of the Config group. A value that was never written comes back as an empty
    // string, which is how the tests check that a key was left alone.
    QString stored(const QString &name) const
    {
        return sandbox->registry()->value(QStringLiteral("Config/") + name).toString();
    }

    // Clicks the button and returns the title, text and icon of the message box it raises,
    // closing the box with its only button.
    QStringList messageBoxFrom(QAbstractButton *button)
    {
        QStringList seen;
        // Registered before the click, since the box holds up click() until it is closed. The
        // handler answers false to a modal that is no message box and true once it has closed the
        // right one. If no box appears, the list stays empty and the caller's comparison fails.
        TestUtil::onModal([&seen](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box)
                return false;
            // The callers' expected lists follow this order: title, text, icon, standard buttons,
            // and whether the box has a parent. Enum values are written as decimal strings.
            seen << box->windowTitle() << box->text() << QString::number(box->icon())
                 << QString::number(int(box->standardButtons())) << (box->parentWidget() ? "parent" : "no parent");
            box->button(QMessageBox::Ok)->click();
            return true;
        });
        button->click();
        return seen;
    }

private slots:

    // Qt Test runs this before each test and each data row, so no row sees files or settings left
    // by another.
    void init()
    {
        sandbox = std::make_unique<TestUtil::GameSandbox>();
        QVERIFY(sandbox->isValid());
    }

    void cleanup()
    {
        // The handlers capture locals of the test by reference, so none may still run once that
        // test has returned. This also covers a test that stopped early at a failed check.
        TestUtil::stopModalPolls();
        delete window;
        // A test that fails before opening a window would otherwise have the old pointer deleted a
        // second time.
        window = nullptr;
        sandbox.reset();
    }

    void settingsDialogOpensCentred_data()
    {
        // The length is passed with each marker because the bytes include NULs: without it,
        // QByteArray would stop at the first one and hold a single byte. An empty marker stands
        // for no file at all, not for an empty file.
        QTest::addColumn<QByteArray>("marker");
        QTest::addColumn<QString>("resolutionList");
        QTest::addColumn<bool>("colourShown");
        QTest::newRow("no marker file") << QByteArray() << "resolution6" << true;
        QTest::newRow("marker 1") << QByteArray("\x01\x00\x00\x00", 4) << "resolution6" << true;
        // The one row that expects the other resolution list and neither color16 nor sound.
        QTest::newRow("marker 2") << QByteArray("\x02\x00\x00\x00", 4) << "resolution10" << false;
    }

    void settingsDialogOpensCentred()
    {
        QFETCH(QByteArray, marker);
        QFETCH(QString, resolutionList);
        QFETCH(bool, colourShown);
        if (!marker.isEmpty())
            QVERIFY(TestUtil::writeFile(QStringLiteral("Data/zeph.ini"), marker));
        // Differs from the values a save writes in settingsDialogSaves(), so an unwanted save
        // would show in the final comparison.
        const QByteArray options("DevModeIndex:2\nWindowMode:1\nID:hero\n");
        QVERIFY(TestUtil::writeFile(QStringLiteral("LauncherOption.if"), options));
        openWindow();

        // Turns null when the dialog is destroyed, which lets the end of the test check that
        // closing also deletes it.
        QPointer<AutoDialog> opened;
        QPoint pos;
        QStringList shown;
        bool applicationModal = false;
        TestUtil::onModal([&](QWidget *modal) {
            auto *dialog = qobject_cast<AutoDialog *>(modal);
            // Waits until the dialog is on screen: before that, isVisible() is false for all its
            // children and the position may not be final.
            if (!dialog || !dialog->isVisible())
                return false;
            opened = dialog;
            pos = dialog->pos();
            for (const char *name : {"resolution6", "resolution10", "color16", "sound", "fps", "btnSave"}) {
                if (child(dialog, name)->isVisible())
                    shown << QLatin1String(name);
            }
            applicationModal = dialog->windowModality() == Qt::ApplicationModal;
            // An edit that is then abandoned, so that closing has something it could wrongly
            // store.
            child<QLineEdit>(dialog, "account")->setText(QStringLiteral("typed"));
            child<QPushButton>(dialog, "btnClose")->click();
            return true;
        });
        child<QPushButton>(window, "btnAuto")->click();

        // The window's position (100, 50) plus an offset of (632, 235). A change to the move in
        // openWindow() or to either window's size can shift this.
        QCOMPARE(pos, QPoint(732, 285));
        QStringList expected{resolutionList};
        if (colourShown)
            expected << QStringLiteral("color16") << QStringLiteral("sound");
        expected << QStringLiteral("fps") << QStringLiteral("btnSave");
        // Both lists are sorted because only the set of visible widgets matters, not the order
        // they were looked up in.
        std::sort(expected.begin(), expected.end());
        std::sort(shown.begin(), shown.end());
        QCOMPARE(shown, expected);
        QVERIFY(applicationModal);
        // Closed without saving: deleted, nothing written.
        QVERIFY(opened.isNull());
        // No settings store may exist at all: opening and closing the dialog must not even create
        // an empty one.
        QVERIFY(!sandbox->registryExists());
        QCOMPARE(TestUtil::readFile(QStringLiteral("LauncherOption.if")), options);
    }

    void settingsDialogSaves_data()
    {
        QTest::addColumn<QByteArray>("marker");
        QTest::newRow("no marker file") << QByteArray();
        QTest::newRow("marker 1") << QByteArray("\x01\x00\x00\x00", 4);
        QTest::newRow("marker 2") << QByteArray("\x02\x00\x00\x00", 4);
    }

    // Two modals are nested here: the handler for the settings dialog fills it in, registers a
    // second handler for the confirmation, and only then presses save. The marker decides where
    // the account name must end up, while the frame rate goes to the registry in all three rows.
    void settingsDialogSaves()
    {
        QFETCH(QByteArray, marker);
        if (!marker.isEmpty())
            QVERIFY(TestUtil::writeFile(QStringLiteral("Data/zeph.ini"), marker));
        openWindow();

        QPointer<AutoDialog> opened;
        QString confirmation;
        TestUtil::onModal([&](QWidget *modal) {
            auto *dialog = qobject_cast<AutoDialog *>(modal);
            if (!dialog || !dialog->isVisible())
                return false;
            opened = dialog;
            child<QLineEdit>(dialog, "account")->setText(QStringLiteral("hero"));
            child<QComboBox>(dialog, "fps")->setCurrentIndex(2);
            // Registered before the press on btnSave, because the confirmation is raised during
            // that press.
            TestUtil::onModal([&confirmation, dialog](QWidget *notice) {
                auto *label = notice->findChild<QLabel *>();
                auto *ok = notice->findChild<QPushButton *>();
                // The settings dialog is still open and has labels and buttons of its own, so it
                // is ruled out explicitly; otherwise its first button could be pressed instead.
                if (notice == dialog || !notice->isVisible() || !label || !ok)
                    return false;
                confirmation = label->text();
                ok->click();
                return true;
            });
            child<QPushButton>(dialog, "btnSave")->click();
            return true;
        });
        child<QPushButton>(window, "btnAuto")->click();

        QCOMPARE(confirmation, QStringLiteral("Cài đặt thành công!"));
        QVERIFY(opened.isNull());
        // Index 2, the third entry of the fps list, is stored as its text value 120 and not as the
        // index.
        QCOMPARE(stored(QStringLiteral("FramePerSecond")), QStringLiteral("120"));
        // The empty marker is mapped to 0 first, since at(0) needs at least one byte. Marker 1
        // stores the account as UserID, marker 2 in LauncherOption.if, and no marker as ID.
        switch (marker.isEmpty() ? 0 : marker.at(0)) {
        case 1:
            QCOMPARE(stored(QStringLiteral("UserID")), QStringLiteral("hero"));
            QCOMPARE(stored(QStringLiteral("ID")), QString());
            break;
        case 2:
            // The file did not exist before, so the first two lines are defaults the save fills
            // in; only the ID comes from the dialog.
            QCOMPARE(TestUtil::readFile(QStringLiteral("LauncherOption.if")),
                     TestUtil::withSystemLineEnds("DevModeIndex:1\nWindowMode:0\nID:hero\n"));
            QCOMPARE(stored(QStringLiteral("ID")), QString());
            break;
        default:
            QCOMPARE(stored(QStringLiteral("ID")), QStringLiteral("hero"));
            QCOMPARE(stored(QStringLiteral("UserID")), QString());
            break;
        }
    }

    // The rows fix how the screen-size line is read: key case and surrounding blanks do not
    // matter, the last of several lines wins, and the value is compared as text, so 0800 is not
    // 800 and selects neither button.
    void screenSizeLoaded_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("small");
        QTest::addColumn<bool>("large");
        QTest::newRow("no host.ini") << false << QByteArray() << false << false;
        QTest::newRow("padded lower-case large") << true << QByteArray("[A]\n  res= 1024 \n") << false << true;
        QTest::newRow("800 then 1024") << true << QByteArray("Res=800\nRes=1024\n") << false << true;
        QTest::newRow("1024 then 800") << true << QByteArray("Res=1024\nRes=800\n") << true << false;
        QTest::newRow("0800") << true << QByteArray("Res=0800\n") << false << false;
    }

    void screenSizeLoaded()
    {
        QFETCH(bool, present);
        QFETCH(QByteArray, content);
        QFETCH(bool, small);
        QFETCH(bool, large);
        if (present)
            QVERIFY(TestUtil::writeFile(QStringLiteral("host.ini"), content));
        openWindow();
        QCOMPARE(child<QRadioButton>(window, "radioSmall")->isChecked(), small);
        QCOMPARE(child<QRadioButton>(window, "radioLarge")->isChecked(), large);
        // Loading never writes, and never creates the file.
        QCOMPARE(QFile::exists(QStringLiteral("host.ini")), present);
        if (present)
            QCOMPARE(TestUtil::readFile(QStringLiteral("host.ini")), content);
    }

    void screenSizeClicked()
    {
        // The client's own last line keeps its missing line end: only the screen-size line changes.
        QVERIFY(TestUtil::writeFile(QStringLiteral("host.ini"), "[A]\r\n  res= 1024 \r\nB=2"));
        openWindow();
        // The padded lower-case line is replaced in its canonical spelling, keeping its CRLF and
        // its place between the other two lines.
        child<QRadioButton>(window, "radioSmall")->click();
        QCOMPARE(TestUtil::readFile(QStringLiteral("host.ini")), QByteArray("[A]\r\nRes=800\r\nB=2"));
        child<QRadioButton>(window, "radioLarge")->click();
        QCOMPARE(TestUtil::readFile(QStringLiteral("host.ini")), QByteArray("[A]\r\nRes=1024\r\nB=2"));
        // Pressing the button that is already selected must leave the same bytes, with no second
        // Res line.
        child<QRadioButton>(window, "radioLarge")->click();
        QCOMPARE(TestUtil::readFile(QStringLiteral("host.ini")), QByteArray("[A]\r\nRes=1024\r\nB=2"));
    }

    void screenSizeWithoutHostFile()
    {
        openWindow();
        auto *small = child<QRadioButton>(window, "radioSmall");
        // The click itself checks the radio button before any handler runs, so the window has to
        // undo that once it finds no file.
        const QStringList seen = messageBoxFrom(small);
        QCOMPARE(seen, (QStringList{QStringLiteral("Thông báo"), QStringLiteral("Không tìm thấy file host.ini"),
                                    QString::number(QMessageBox::Warning), QString::number(QMessageBox::Ok),
                                    "parent"}));
        QVERIFY(!QFile::exists(QStringLiteral("host.ini")));
        // The buttons show what the file holds: nothing.
        QVERIFY(!small->isChecked());
        QVERIFY(!child<QRadioButton>(window, "radioLarge")->isChecked());
    }

    void screenSizeWriteCutShort()
    {
        QByteArray old("[A]\nRes=1024\n");
        // Brings the file to 623 bytes: 13 for the first two lines, ten lines of 30 and ten of 31.
        // Rewriting it with Res=800 takes 622, far over the limit of 64 below, so the write must
        // fail part-way.
        for (int i = 0; i < 20; ++i)
            old += "Line" + QByteArray::number(i) + "=kept by the game client\n";
        QVERIFY(TestUtil::writeFile(QStringLiteral("host.ini"), old));
        openWindow();
        auto *small = child<QRadioButton>(window, "radioSmall");
        {
            // The block confines the limit to the click; the checks afterwards run without it.
            TestUtil::ScopedFileSizeLimit limit(64);
#ifdef Q_OS_WIN
            QSKIP("Windows has no file size limit to make a write fail half-way");
#endif
            // Without an active limit the write would succeed and the test would say nothing about
            // a failed one.
            QVERIFY(limit.isActive());
            small->click();
        }
        QCOMPARE(TestUtil::readFile(QStringLiteral("host.ini")), old);
        // No temporary copy left behind (the update writes its own files beside it).
        QCOMPARE(QDir::current().entryList({QStringLiteral("host.ini*")}, QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("host.ini")});
        // The selection has to return to what the untouched file still says, 1024.
        QVERIFY(!small->isChecked());
        QVERIFY(child<QRadioButton>(window, "radioLarge")->isChecked());
    }

    void configTool()
    {
#ifdef Q_OS_WIN
        QSKIP("the stand-in tool is a shell script");
#endif
        // The script appends each argument followed by a bar, so one start with -fl alone leaves
        // "-fl|" and two leave "-fl|-fl|". An extra argument would add its own entry.
        QVERIFY(TestUtil::writeFile(QStringLiteral("config.exe"),
                                    "#!/bin/sh\nprintf '%s|' \"$@\" >> started.txt\n"));
        // The script needs the execute bit to be started and the read bit for the shell to read
        // it.
        QVERIFY(QFile::setPermissions(QStringLiteral("config.exe"), QFile::ReadOwner | QFile::ExeOwner));
        openWindow();
        auto *button = child<QPushButton>(window, "btnConfig");
        button->click();
        button->click();
        // Each press starts one more instance, in the game folder, with "-fl" alone.
        QTRY_COMPARE(TestUtil::readFile(QStringLiteral("started.txt")), QByteArray("-fl|-fl|"));
    }

    void configToolMissing()
    {
        openWindow();
        // Unlike the host.ini warning, this box is critical and has no parent, and the list checks
        // both.
        const QStringList seen = messageBoxFrom(child<QPushButton>(window, "btnConfig"));
        QCOMPARE(seen, (QStringList{QStringLiteral("Pellwick"),
                                    QStringLiteral("Không tìm thấy file config vui lòng liên hệ BQT để được giúp đỡ"),
                                    QString::number(QMessageBox::Critical), QString::number(QMessageBox::Ok),
                                    "no parent"}));
    }

    void accountTool()
    {
#ifdef Q_OS_WIN
        QSKIP("the stand-in tool is a shell script");
#endif
        // Writes the number of arguments, so "0" shows that the tool is started with none.
        QVERIFY(TestUtil::writeFile(QStringLiteral("ConfigAuto.exe"),
                                    "#!/bin/sh\necho \"$#\" > started.txt\n"));
        QVERIFY(QFile::setPermissions(QStringLiteral("ConfigAuto.exe"), QFile::ReadOwner | QFile::ExeOwner));
        openWindow();
        // Called by name through the meta-object, so the method has to stay a slot or invokable
        // under exactly this name; otherwise invokeMethod() returns false and the check fails.
        QVERIFY(QMetaObject::invokeMethod(window, "OpenAuto6Account"));
        QTRY_COMPARE(TestUtil::readFile(QStringLiteral("started.txt")), QByteArray("0\n"));
    }

    void accountToolMissingShowsNothing()
    {
        openWindow();
        bool sawModal = false;
        // The assignment is also the return value: a modal of whatever kind is noted and counts as
        // handled.
        TestUtil::onModal([&sawModal](QWidget *) { return sawModal = true; });
        QVERIFY(QMetaObject::invokeMethod(window, "OpenAuto6Account"));
        // Leaves time for a box that is raised only after the call has returned.
        QTest::qWait(100);
        QVERIFY(!sawModal);
    }

    void links_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QUrl>("url");
        QTest::newRow("home") << "btnHomePage" << QUrl(QString::fromUtf8(BuildConfig::HomePage));
        QTest::newRow("donate") << "btnDonatePage" << QUrl(QString::fromUtf8(BuildConfig::DonatePage));
        QTest::newRow("register") << "btnRegisterPage" << QUrl(QString::fromUtf8(BuildConfig::RegisterPage));
        QTest::newRow("banner") << "btnBanner"
                                << QUrl(QString::fromUtf8(BuildConfig::NewsPage));
    }

    void links()
    {
        QFETCH(QString, button);
        QFETCH(QUrl, url);
        UrlCatcher browser;
        // Both schemes are caught because the addresses come from the build configuration and may
        // use either; an uncaught one would open a real browser.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
        openWindow();
        child<QPushButton>(window, button.toLatin1().constData())->click();
        // The handlers are global to the process and point at a local object. They are removed
        // before the comparisons, because a failing QCOMPARE returns at once and would leave them
        // pointing at a destroyed catcher.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(browser.urls, QList<QUrl>{url});
        // The prefix matches http and https alike, the two schemes caught above.
        QVERIFY(url.isValid() && url.scheme().startsWith(QLatin1String("http")));
    }
};

// Supplies the QApplication that the widgets need. The moc include after it is required because
// the Q_OBJECT classes are defined in this source file and not in a header.
QTEST_MAIN(TestUpdaterSettings)
#include "tst_updatersettings.moc"
