// The news panel: a real page from a loopback server shown over the banner, scripted by the
// launcher, and asking it to open links through the document title.
#include "gui/app/updater.h"
#include "gui/webpanel/pagescript.h"

#include "core/buildconfig.h"
#include "support/httptestserver.h"
#include "support/testutil.h"

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <memory>

namespace {

// The links point at port 9 so that a load escaping into the panel can be told from the page's own
// by its port. The body's margin and padding and the 3000 px block give the page script something
// to remove: without it the page would have a border and scroll bars.
const char NewsHtml[] =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset='utf-8'><title>Tin tức</title></head>\n"
    "<body style='margin:40px;padding:10px'><div style='width:3000px;height:3000px'>\n"
    "<p><a id='text' href='http://127.0.0.1:9/article?id=7'"
    " style='display:inline-block;width:200px;height:40px'>Bài viết</a></p>\n"
    "<p><a id='picture' href='https://127.0.0.1:9/event'><img id='image' width='120' height='60'"
    " src='data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=='></a></p>\n"
    "<p><a id='script' href='javascript:document.body.setAttribute(\"data-ran\",\"yes\")'"
    " style='display:inline-block;width:200px;height:40px'>Chạy</a></p>\n"
    "<p><a id='blank' href='http://127.0.0.1:9/popup' target='_blank'"
    " style='display:inline-block;width:200px;height:40px'>Cửa sổ mới</a></p>\n"
    "<p id='plain' style='width:200px;height:40px'>Chữ thường</p>\n"
    "</div></body></html>\n";

// A page that asks the player to stay when it is left.
const char ClingingHtml[] =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset='utf-8'><title>Ở lại</title></head>\n"
    "<body><p id='plain' style='width:200px;height:40px'>Ở lại</p>\n"
    "<script>window.onbeforeunload=function(e){e.returnValue='Ở lại?';return 'Ở lại?';};\n"
    "addEventListener('beforeunload',function(e){e.preventDefault();e.returnValue='Ở lại?';});"
    "</script></body></html>\n";

// Every scheme that a leaked request could reach the system opener with.
const char *const WatchedSchemes[] = {"http", "https", "file", "javascript", "ms-msdt", "mailto", "data"};

// Turns text into a JavaScript expression with all quoting done by the JSON writer. QJsonDocument
// takes an array or object at the top, not a bare string, hence the detour: a"b becomes
// ["a\"b"][0], which evaluates to the text again.
QString jsString(const QString &text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
           + QLatin1String("[0]");
}

}

// Stands in for the system's web browser.
class SystemBrowser : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // QDesktopServices finds this slot by the name "open" given to setUrlHandler, so renaming it
    // or changing its parameter breaks the link at run time, not at compile time.
    void open(const QUrl &url) { opened.append(url); }
};

// Every web page the panel's engine asks the network for, including those that fail.
class PageRequests : public QWebEngineUrlRequestInterceptor
{
public:
    QList<QUrl> pages;

    // Only records; the request goes on unchanged. Images, scripts and frames are left out by the
    // resource type, and data: or about: pages by the scheme, so the list can be compared with the
    // exact pages a test expects.
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QString scheme = info.requestUrl().scheme();
        if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame
            && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
            pages.append(info.requestUrl());
    }

    bool anyOnPort(int port) const
    {
        return std::any_of(pages.begin(), pages.end(), [port](const QUrl &u) { return u.port() == port; });
    }
};

// Each test drives a fresh launcher window and watches it from three sides: browser holds what was
// passed to the system opener, requests what the engine tried to load, and js() what the page
// itself looks like. Servers, interceptor and URL handlers stay in place for the whole run.
class TestWebPanel : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so inGameDir goes before the temporary folder it was
    // given is removed.
    QTemporaryDir gameDir;
    std::unique_ptr<TestUtil::ScopedCurrentDir> inGameDir;
    HttpTestServer updateServer; // answers 404: the update ends quickly without a manifest
    HttpTestServer pageServer;
    SystemBrowser browser;
    PageRequests requests;
    // Created in init() and deleted in cleanup(). panel is a child of this window and is deleted
    // with it, so it must never be deleted on its own.
    Updater *window = nullptr;
    QWebEngineView *panel = nullptr;

    static QUrl newsPage() { return QUrl::fromUserInput(QString::fromUtf8(BuildConfig::NewsPage)); }

    // Runs a script and waits in a nested event loop for its value, since the engine answers
    // asynchronously. With no answer in 10 s the result is an invalid QVariant, which reads as
    // false, 0 or an empty string, so a check for one of those values can also pass on a timeout,
    // with only the warning to tell.
    QVariant js(const QString &script)
    {
        // Shared with the callback, because a late answer may arrive after this function has given
        // up and returned.
        auto answer = std::make_shared<QPair<bool, QVariant>>(false, QVariant());
        panel->page()->runJavaScript(script, [answer](const QVariant &v) { *answer = {true, v}; });
        if (!QTest::qWaitFor([answer] { return answer->first; }, 10000))
            qWarning("no answer from the page to %s", qPrintable(script));
        return answer->second;
    }

    // Timers are recognised by their interval. Only direct children of the window count, so timers
    // that belong to the panel or other widgets do not disturb the result.
    QList<QTimer *> activeTimers(int interval) const
    {
        QList<QTimer *> found;
        for (QTimer *timer : window->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (timer->isActive() && timer->interval() == interval)
                found.append(timer);
        }
        return found;
    }

    // The title poll is the window's 300 ms timer. Two of them give null just as none does, so
    // tests that wait for ticks also fail when a poll has been started twice.
    QTimer *titlePoll() const
    {
        const QList<QTimer *> polls = activeTimers(300);
        return polls.size() == 1 ? polls.first() : nullptr;
    }

    // Lets the title poll look at the page that many more times.
    bool titlePollTicks(int ticks)
    {
        QTimer *poll = titlePoll();
        if (!poll)
            return false;
        // The spy counts from here on, so ticks that came before the call do not shorten the wait.
        QSignalSpy spy(poll, &QTimer::timeout);
        return QTest::qWaitFor([&] { return spy.count() >= ticks; }, 10000);
    }

    // Loads a test page and waits for the launcher to script it. The web engine starts its
    // renderer process on the first load; on a machine busy with builds that alone took over
    // 20 s, so the bound is generous: it only costs time when a test is failing.
    bool showPage(const QString &path)
    {
        // The path alone is not enough: the test pages set no onclick of their own, so a non-null
        // document.onclick shows that the page script has run in the new document and not merely
        // that the document has loaded.
        window->LoadWebPage(pageServer.url(path).toString());
        return QTest::qWaitFor(
            [&] {
                return js(QStringLiteral("location.pathname === '%1' && document.onclick !== null")
                              .arg(path))
                    .toBool();
            },
            60000);
    }

    bool showNewsPage() { return showPage(QStringLiteral("/news")); }

    // The rectangle is relative to the viewport, which matches widget coordinates for an
    // unscrolled, unzoomed page. An unknown id makes the script fail and yields (0, 0), not an
    // error.
    QPoint centreOf(const QString &id)
    {
        const QVariantList box = js(QStringLiteral("(function(){var r=document.getElementById('%1')"
                                                   ".getBoundingClientRect();return [r.left+r.width/2,"
                                                   "r.top+r.height/2];})()")
                                        .arg(id))
                                     .toList();
        return QPoint(box.value(0).toInt(), box.value(1).toInt());
    }

    // A QVERIFY that fails here leaves only this helper; the calling test is marked as failed but
    // runs on.
    void click(const QString &id, Qt::MouseButton button)
    {
        // The engine takes its input through an inner widget, the focus proxy; mouse events sent
        // to the view itself would not reach the page.
        QWidget *surface = panel->focusProxy();
        QVERIFY(surface);
        const QPoint at = centreOf(id);
        QTest::mouseMove(surface, at);
        QTest::mouseClick(surface, button, Qt::NoModifier, at);
    }

    // button is the one that changed and held the state afterwards, so a move has no button but
    // the left one held, and a release the reverse. The local position is worked out anew for each
    // event because the window moves between them.
    void send(QEvent::Type type, const QPoint &global, Qt::MouseButton button, Qt::MouseButtons held)
    {
        QMouseEvent event(type, window->mapFromGlobal(global), global, button, held, Qt::NoModifier);
        QApplication::sendEvent(window, &event);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(gameDir.isValid());
        inGameDir = std::make_unique<TestUtil::ScopedCurrentDir>(gameDir.path());
        QVERIFY(updateServer.isListening());
        QVERIFY(pageServer.isListening());
        pageServer.setHandler([](const HttpTestServer::Request &request) {
            if (request.path == "/news" || request.path == "/clinging") {
                auto response = HttpTestServer::Response::ok(request.path == "/news" ? NewsHtml : ClingingHtml);
                response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8")));
                // Without no-store the engine could answer a later load of the same page from its
                // cache instead of from the server.
                response.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
                return response;
            }
            if (request.path == "/stall")
                return HttpTestServer::Response::stall();
            return HttpTestServer::Response::error(404, "Not Found");
        });
        // Sees the panel's traffic because the panel's page uses the default profile. The profile
        // does not own the interceptor, so it is taken off again in cleanupTestCase().
        QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(&requests);
        // From here on an address with one of these schemes lands in browser.opened, and no real
        // program starts on the machine running the tests.
        for (const char *scheme : WatchedSchemes)
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &browser, "open");
    }

    void cleanupTestCase()
    {
        for (const char *scheme : WatchedSchemes)
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        // The profile can outlive this object, and requests is a member of it: a pointer left
        // behind would dangle.
        QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(nullptr);
    }

    // Each test starts with the news page already requested. Waiting for that load matters,
    // because the delayed show sequence would otherwise replace a page that the test loads itself.
    void init()
    {
        window = new Updater(QStringLiteral("127.0.0.1"), updateServer.port());
        panel = window->findChild<QWebEngineView *>();
        QVERIFY(panel);
        window->show();
        // The panel geometries in the tests follow from this position: the panel lies 527 to the
        // right of and 295 below the window's corner, so (100, 50) puts it at (627, 345).
        window->move(100, 50);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The show sequence: 100 ms later the panel appears and loads the news page.
        QTRY_VERIFY(panel->isVisible());
        QTRY_VERIFY(requests.pages.contains(newsPage()));
        requests.pages.clear();
    }

    void cleanup()
    {
        delete window;
        window = nullptr;
        panel = nullptr;
        // Cleared after the delete, so that anything recorded while the window goes down does not
        // count for the next test.
        browser.opened.clear();
        requests.pages.clear();
    }

    // Uses a second window that is never shown, because the one from init() has already been
    // through its show sequence.
    void createdAsHiddenToolWindow()
    {
        Updater hidden(QStringLiteral("127.0.0.1"), updateServer.port());
        const QList<QWebEngineView *> views = hidden.findChildren<QWebEngineView *>();
        QCOMPARE(views.size(), 1);
        QWebEngineView *view = views.first();
        QVERIFY(view->isWindow());
        QCOMPARE(view->parentWidget(), &hidden);
        QVERIFY(view->windowFlags() & Qt::Tool);
        QVERIFY(view->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(view->contextMenuPolicy(), Qt::NoContextMenu);
        QCOMPARE(view->size(), QSize(883, 338));
        QVERIFY(!view->isVisible());
    }

    void coversTheBannerAndFollowsTheWindow()
    {
        QTRY_COMPARE(panel->geometry(), QRect(627, 345, 907, 362));
        // The mask is in panel coordinates. It starts at 2 and ends at 883 and 338, the size the
        // panel is created with, so the outer part of the 907 x 362 panel is cut off on the right
        // and below.
        QCOMPARE(panel->mask(), QRegion(2, 2, 881, 336));

        // A drag on the background picture.
        const QPoint start = window->mapToGlobal(QPoint(600, 600));
        send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, start + QPoint(40, 25), Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseMove, start + QPoint(70, -30), Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, start + QPoint(70, -30), Qt::LeftButton, Qt::NoButton);
        // Each move counts from the press, not from the move before: 100 + 70 and 50 - 30. Adding
        // both moves up would give (210, 45).
        QTRY_COMPARE(window->pos(), QPoint(170, 20));
        QTRY_COMPARE(panel->geometry(), QRect(697, 315, 907, 362));
        QCOMPARE(panel->mask(), QRegion(2, 2, 881, 336));
    }

    void showsThePageWithoutMarginsOrScrollBars()
    {
        QVERIFY(showNewsPage());
        QCOMPARE(js(QStringLiteral("getComputedStyle(document.body).marginLeft")).toString(),
                 QStringLiteral("0px"));
        QCOMPARE(js(QStringLiteral("getComputedStyle(document.body).paddingTop")).toString(),
                 QStringLiteral("0px"));
        QCOMPARE(js(QStringLiteral("getComputedStyle(document.documentElement).overflow")).toString(),
                 QStringLiteral("hidden"));
        // No room is taken by scroll bars although the content is far larger than the panel.
        QCOMPARE(js(QStringLiteral("window.innerWidth - document.documentElement.clientWidth")).toInt(), 0);
        QCOMPARE(js(QStringLiteral("window.innerHeight - document.documentElement.clientHeight")).toInt(), 0);
        // The page is laid out for the whole panel, although the mask lets only 881 x 336 of it be
        // seen.
        QCOMPARE(js(QStringLiteral("[window.innerWidth, window.innerHeight]")).toList(),
                 (QVariantList{907, 362}));
    }

    void clickOnPage_data()
    {
        QTest::addColumn<QString>("element");
        QTest::addColumn<QString>("opened"); // empty: nothing reaches the system browser
        QTest::newRow("text link") << "text" << "http://127.0.0.1:9/article?id=7";
        // The click lands on the img, which has no href; the page script climbs the parents until
        // it meets the A around it.
        QTest::newRow("image inside a link") << "image" << "https://127.0.0.1:9/event";
        QTest::newRow("link to a new window") << "blank" << "http://127.0.0.1:9/popup";
        QTest::newRow("outside any link") << "plain" << "";
    }

    void clickOnPage()
    {
        QFETCH(QString, element);
        QFETCH(QString, opened);
        QVERIFY(showNewsPage());
        // A global lasts only as long as its document. If the click made the panel navigate, even
        // to the same address, the mark would be gone and the check below would read "false".
        QVERIFY(js(QStringLiteral("window.sameDocument = true")).toBool());

        click(element, Qt::LeftButton);
        if (!opened.isEmpty()) {
            QTRY_COMPARE(browser.opened.size(), 1);
            QCOMPARE(browser.opened.first(), QUrl(opened));
            // The launcher empties the title once it has taken a request, which keeps the next
            // poll from opening the link again.
            QTRY_COMPARE(js(QStringLiteral("document.title")).toString(), QString());
        }
        // Two more polls give a second opening, or a late one after a click outside the links,
        // time to appear before the count is checked.
        QVERIFY(titlePollTicks(2));
        QCOMPARE(browser.opened.size(), opened.isEmpty() ? 0 : 1);
        QCOMPARE(js(QStringLiteral("window.sameDocument === true && location.pathname")).toString(),
                 QStringLiteral("/news"));
        QVERIFY(!requests.anyOnPort(9));
        if (opened.isEmpty())
            QCOMPARE(js(QStringLiteral("document.title")).toString(), QStringLiteral("Tin tức"));
    }

    // The page script ignores an href that contains javascript:, so the engine follows the link
    // itself: the attribute appears on the body and no request reaches the title.
    void javascriptLinkIsLeftToThePage()
    {
        QVERIFY(showNewsPage());
        click(QStringLiteral("script"), Qt::LeftButton);
        QTRY_COMPARE(js(QStringLiteral("document.body.getAttribute('data-ran')")).toString(),
                     QStringLiteral("yes"));
        QVERIFY(titlePollTicks(2));
        QVERIFY(browser.opened.isEmpty());
        QCOMPARE(js(QStringLiteral("document.title")).toString(), QStringLiteral("Tin tức"));
    }

    void noWindowsOfItsOwn()
    {
        QVERIFY(showNewsPage());
        // The click reaches the page later than scripts do. Between its press and the end of its
        // auxclick, which asks for a window and so uses up the click's user activation, a
        // script's window.open would still count as the player's: wait for the click to be over.
        js(QStringLiteral("window.__middleClickOver=false;addEventListener('auxclick',function(){"
                          "setTimeout(function(){window.__middleClickOver=true;});},true);"));
        // A middle click raises auxclick, not click, so document.onclick never sees it and the
        // request for a new window goes straight to the engine.
        click(QStringLiteral("blank"), Qt::MiddleButton);
        QVERIFY(QTest::qWaitFor([&] { return js(QStringLiteral("window.__middleClickOver")).toBool(); }, 10000));
        // Must hold before the next check: only without activation is window.open certain not to
        // pass as the player's own doing.
        QCOMPARE(js(QStringLiteral("navigator.userActivation.isActive")).toBool(), false);
        QCOMPARE(js(QStringLiteral("window.open('http://127.0.0.1:9/opened') === null")).toBool(), true);
        // The value of the script is that of its last statement, so this is confirm's answer:
        // false, as if declined, with no dialog shown.
        QCOMPARE(js(QStringLiteral("alert('x'); confirm('y')")).toBool(), false);
        QVERIFY(titlePollTicks(2));
        QVERIFY(browser.opened.isEmpty());
        QVERIFY(!requests.anyOnPort(9));
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        // The panel is itself a top-level window, so one view is expected here, not none.
        const QWidgetList windows = QApplication::topLevelWidgets();
        const int views = std::count_if(windows.begin(), windows.end(), [](QWidget *w) {
            return qobject_cast<QWebEngineView *>(w) != nullptr;
        });
        QCOMPARE(views, 1);
    }

    void leavingAPageAsksNothing()
    {
        QVERIFY(showPage(QStringLiteral("/clinging")));
        // The engine asks only on pages that the player has touched.
        click(QStringLiteral("plain"), Qt::LeftButton);
        QVERIFY(titlePollTicks(1));

        QStringList prompts;
        // A modal dialog would run its own event loop and hold the test up. Timers still fire
        // inside that loop, so this one notes the dialog's title and closes it.
        QTimer watchdog;
        connect(&watchdog, &QTimer::timeout, this, [&prompts] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                prompts.append(modal->windowTitle());
                modal->close();
            }
        });
        watchdog.start(50);
        // Kept for later so that prompts is compared first: if a dialog did appear, the failure
        // then shows its title and not just a page that did not load.
        const bool left = showNewsPage();
        QCOMPARE(prompts, QStringList());
        QVERIFY(left);
    }

    void rightClickOpensNoMenu()
    {
        QVERIFY(showNewsPage());
        click(QStringLiteral("plain"), Qt::RightButton);
        click(QStringLiteral("text"), Qt::RightButton);
        QVERIFY(titlePollTicks(1));
        QCOMPARE(QApplication::activePopupWidget(), nullptr);
        for (QMenu *menu : panel->findChildren<QMenu *>())
            QVERIFY(!menu->isVisible());
        // The page itself refuses the menu once the page script has run.
        QVERIFY(js(QStringLiteral("!document.getElementById('plain').dispatchEvent(new MouseEvent("
                                  "'contextmenu',{bubbles:true,cancelable:true}))"))
                    .toBool());
        QVERIFY(browser.opened.isEmpty());
    }

    // consumed says whether the launcher empties the title. A refused address is consumed as well,
    // so it is not looked at again on each poll; only text without the exact prefix, which is
    // case-sensitive, stays as an ordinary title.
    void titleChannel_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<bool>("consumed");
        QTest::newRow("web address") << "QTOPEN:http://127.0.0.1:9/from-title"
                                     << "http://127.0.0.1:9/from-title" << true;
        QTest::newRow("local file") << "QTOPEN:file:///etc/passwd" << "" << true;
        QTest::newRow("custom scheme") << "QTOPEN:ms-msdt:/id PCWDiagnostic" << "" << true;
        QTest::newRow("script") << "QTOPEN:javascript:alert(1)" << "" << true;
        QTest::newRow("empty address") << "QTOPEN:" << "" << true;
        QTest::newRow("lower-case prefix") << "qtopen:http://x" << "" << false;
    }

    void titleChannel()
    {
        QFETCH(QString, title);
        QFETCH(QString, opened);
        QFETCH(bool, consumed);
        QVERIFY(showNewsPage());
        // Written by script, without a click: a page can put any text in its title, so the
        // launcher has to judge the address itself.
        js(QStringLiteral("document.title = ") + jsString(title));
        if (consumed)
            QTRY_COMPARE(js(QStringLiteral("document.title")).toString(), QString());
        QVERIFY(titlePollTicks(2));
        if (!consumed)
            QCOMPARE(js(QStringLiteral("document.title")).toString(), title);
        QCOMPARE(browser.opened, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
        QVERIFY(!requests.anyOnPort(9));
    }

    // A page that writes a new request every 20 ms gets at most one browser window a second;
    // the requests in between are consumed, not kept for later.
    void floodOfRequestsOpensOnePerSecond()
    {
        QVERIFY(showNewsPage());
        QElapsedTimer flooding;
        flooding.start();
        js(QStringLiteral("var n=0;window.flood=setInterval(function(){"
                          "document.title='QTOPEN:http://127.0.0.1:9/flood'+(n++);},20);"));
        // About 125 titles are written in this time, while the poll looks some eight times.
        QTest::qWait(2500);
        js(QStringLiteral("clearInterval(window.flood);"));
        QTRY_COMPARE(js(QStringLiteral("document.title")).toString(), QString());
        const qint64 seconds = flooding.elapsed() / 1000;
        const int opened = browser.opened.size();
        // Five polls take 1.5 s, longer than the one-second limit, so a request held back for
        // later would be opened within this wait.
        QVERIFY(titlePollTicks(5));
        QCOMPARE(browser.opened.size(), opened);
        // One window may open at once and one more for each full second: after 2600 ms, seconds is
        // 2 and up to three are allowed.
        QVERIFY2(opened >= 1 && opened <= seconds + 1, qPrintable(QString::number(opened)));
        // The number after /flood depends on which title a poll happened to meet, so only the
        // fixed part is compared.
        QCOMPARE(browser.opened.first().path().left(6), QStringLiteral("/flood"));
    }

    void minimiseHidesRestoreShowsAndReloads()
    {
        QVERIFY(showNewsPage());
        requests.pages.clear();
        window->showMinimized();
        QTRY_VERIFY(!panel->isVisible());

        window->showNormal();
        // At once, before the delayed show sequence could have run...
        QVERIFY(panel->isVisible());
        QVERIFY(requests.pages.isEmpty());
        QCOMPARE(panel->geometry(), QRect(627, 345, 907, 362));
        // ...and the news page is loaded again 100 ms later.
        QTRY_COMPARE(requests.pages, QList<QUrl>{newsPage()});
    }

    // Every restore runs the show sequence again. If that started another poll instead of reusing
    // the first, 21 would be active at the end.
    void restoresKeepOneTitlePoll()
    {
        const int restores = 20;
        for (int i = 0; i < restores; ++i) {
            window->showMinimized();
            QTRY_VERIFY(!panel->isVisible());
            window->showNormal();
            // Waiting for each reload lets the delayed part of the sequence finish before the next
            // minimise; otherwise loads could overlap and the total would be uncertain.
            QTRY_COMPARE(requests.pages.size(), i + 1);
        }
        QCOMPARE(requests.pages.count(newsPage()), restores);
        QCOMPARE(activeTimers(300).size(), 1);
    }

    void launcherKeepsWorking_data()
    {
        QTest::addColumn<bool>("stalls");
        QTest::newRow("page server down") << false;
        QTest::newRow("page server never answers") << true;
    }

    void launcherKeepsWorking()
    {
        QFETCH(bool, stalls);
        // A page with content is shown first, so that the empty panel checked below cannot be just
        // the state before any load.
        QVERIFY(showNewsPage());
        QString address;
        if (stalls) {
            address = pageServer.url(QStringLiteral("/stall")).toString();
        } else {
            // Listening picks a free port; the server is destroyed at the end of this block, so
            // connections to that port are refused.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            // No scheme, as the news page address is given.
            address = QStringLiteral("127.0.0.1:%1/launcher").arg(closed.serverPort());
        }
        requests.pages.clear();
        window->LoadWebPage(address);
        QTRY_COMPARE(requests.pages, QList<QUrl>{QUrl::fromUserInput(address)});

        // With a stalled server the load is still pending, so what the panel holds then is left
        // unchecked.
        if (!stalls) {
            // Neither the page shown before nor an error page of the engine: an empty panel.
            QTRY_COMPARE(js(QStringLiteral("document.body ? document.body.childElementCount + "
                                           "document.body.innerText.length : 0"))
                             .toInt(),
                         0);
            QCOMPARE(js(QStringLiteral("document.title")).toString(), QString());
        }
        QCOMPARE(QApplication::activeModalWidget(), nullptr);

        // The update went its way meanwhile: the manifest was asked for, its failure reported
        // and the play button enabled.
        QTRY_VERIFY(!updateServer.requests().isEmpty());
        QTRY_VERIFY(window->findChild<QPushButton *>(QStringLiteral("launchGame"))->isEnabled());
        // And the window still moves with its panel.
        window->move(200, 100);
        QTRY_COMPARE(panel->geometry(), QRect(727, 395, 907, 362));
    }

    // The script and the title poll share the QTOPEN: prefix, and the other tests lean on the
    // script's handlers. Any change to its text, even a space, has to be repeated here on purpose.
    void pageScriptIsKeptExactly()
    {
        QCOMPARE(QByteArray(WebPanel::PageScript),
                 QByteArray("var s=document.createElement('style');s.innerHTML='html,body{margin:0!important;"
                            "padding:0!important;overflow:hidden!important;width:100%!important;height:100%"
                            "!important;}';document.head.appendChild(s);document.oncontextmenu=function(){"
                            "return false;};document.onclick=function(e){e=e||window.event;var a=e.target||"
                            "e.srcElement;while(a&&a.tagName!='A')a=a.parentElement||a.parentNode;if(a&&"
                            "a.href&&a.href.indexOf('javascript:')===-1){document.title='QTOPEN:'+a.href;"
                            "e.returnValue=false;return false;}};"));
    }
};

QTEST_MAIN(TestWebPanel)
#include "tst_webpanel.moc"
