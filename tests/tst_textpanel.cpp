// The news panel without a web engine: the page fetched by the launcher from a loopback server
// and shown as rich text over the banner; its links go to the launcher's opener.
#include "gui/app/updater.h"
#include "gui/webpanel/texthost.h"

#include "core/net/boundedfetch.h"
#include "support/forwardingproxy.h"
#include "support/httptestserver.h"
#include "support/testutil.h"

#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <memory>

namespace {

// The page each test loads. %1 becomes the other server's address in initTestCase, so one picture
// comes from a second origin. Each link stands for one case in clickOnLink_data, and its href must
// match that row character for character. The body colours are compared as 0x20, 0x30, 0x40, and
// the script's title text must never turn up in the panel.
const char NewsHtml[] =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset='utf-8'><title>Tin tức</title></head>\n"
    "<body bgcolor='#203040' text='#f0e0a0'>\n"
    "<h1>Máy chủ mới khai mở</h1>\n"
    "<p><img src='/picture.png' width='40' height='20'><img src='%1/elsewhere.png'></p>\n"
    "<p><a href='http://127.0.0.1:9/article?id=7'>Bài viết</a></p>\n"
    "<p><a href='https://127.0.0.1:9/event'>Sự kiện</a></p>\n"
    "<p><a href='/relative?x=1'>Tương đối</a></p>\n"
    "<p><a href='javascript:alert(1)'>Chạy</a></p>\n"
    "<p><a href='file:///C:/Windows/win.ini'>Tập tin</a></p>\n"
    "<p>Chữ thường</p>\n"
    "<script>document.title='QTOPEN:http://127.0.0.1:9/script';</script>\n"
    "</body></html>\n";

// Includes file and javascript although no link of that kind may be opened: a link that got
// through would land in SystemBrowser's list and fail the test instead of going unnoticed.
const char *const WatchedSchemes[] = {"http", "https", "file", "javascript"};

// Encodes a red picture in memory; the buffer writes straight into bytes, so nothing touches the
// disk.
QByteArray png(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The charset in the header lets the Vietnamese text be decoded as UTF-8 for short bodies that
// carry no meta tag, such as the one for /at-bound.
HttpTestServer::Response html(const QByteArray &body)
{
    auto response = HttpTestServer::Response::ok(body);
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8")));
    return response;
}

}

// Stands in for the system's web browser.
class SystemBrowser : public QObject
{
    Q_OBJECT

public:
    // In order of arrival, repeats kept, so that a link opened twice is seen as two entries.
    // Emptied after each test by cleanup.
    QList<QUrl> opened;

public slots:
    // Called by its name through QDesktopServices::setUrlHandler, so it has to stay a slot called
    // "open" taking one QUrl.
    void open(const QUrl &url) { opened.append(url); }
};

class TestTextPanel : public QObject
{
    Q_OBJECT

private:
    // Declared before inGameDir and therefore destroyed after it: the directory still exists while
    // inGameDir goes away.
    QTemporaryDir gameDir;
    std::unique_ptr<TestUtil::ScopedCurrentDir> inGameDir;
    HttpTestServer updateServer; // answers 404: the update ends quickly without a manifest
    HttpTestServer pageServer;
    HttpTestServer otherServer; // another port: another origin
    SystemBrowser browser;
    // Made anew for each test row by init. The panel is a child of the window and is destroyed
    // with it, so cleanup only deletes the window.
    Updater *window = nullptr;
    TextBrowserHost *panel = nullptr;

    // Recognises the launcher's title timer by being active with an interval of 300 ms, since it
    // is looked up without a name. If the launcher's interval changes, this number must follow, or
    // init times out waiting for the timer. Null while no such timer runs.
    QTimer *titlePoll() const
    {
        QTimer *found = nullptr;
        for (QTimer *timer : window->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (timer->isActive() && timer->interval() == 300)
                found = timer;
        }
        return found;
    }

    // Lets the title poll look at the panel that many more times.
    bool titlePollTicks(int ticks)
    {
        QTimer *poll = titlePoll();
        if (!poll)
            return false;
        // Counts from zero here, so only ticks after the call matter. Three ticks take about 900
        // ms; the 10 s leave room for a slow machine.
        QSignalSpy spy(poll, &QTimer::timeout);
        return QTest::qWaitFor([&] { return spy.count() >= ticks; }, 10000);
    }

    // Looks at the text without its markup, so tags and attributes such as an href never match.
    bool shows(const QString &text) const { return panel->document()->toPlainText().contains(text); }

    // Waits for the headline because the page arrives through the event loop, after LoadWebPage.
    // The headline is the only sign looked for: a panel that already shows it ends the wait at
    // once.
    bool showNewsPage()
    {
        window->LoadWebPage(pageServer.url(QStringLiteral("/news")).toString());
        return QTest::qWaitFor([&] { return shows(QStringLiteral("Máy chủ mới khai mở")); }, 20000);
    }

    // The middle of the link to href, in the panel's viewport.
    QPoint linkCentre(const QString &href) const
    {
        // Goes through the fragments, the runs of text with one format, of each block. The href is
        // compared as written in the page, so the relative link is found as "/relative?x=1" and
        // not by its resolved address.
        for (QTextBlock block = panel->document()->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (fragment.charFormat().anchorHref() != href)
                    continue;
                QTextCursor cursor(panel->document());
                // Halfway through the link's characters: for the eight of "Bài viết" the cursor
                // stands four in, well away from either edge.
                cursor.setPosition(fragment.position() + fragment.length() / 2);
                // cursorRect gives viewport coordinates, which is why the click must be sent to
                // panel->viewport() and not to the panel.
                return panel->cursorRect(cursor).center();
            }
        }
        // No such link. Callers test x for being negative before they click.
        return QPoint(-1, -1);
    }

    // Counts on a running fetch being a descendant of the panel and on a finished one being
    // deleted; zero then means that nothing is being loaded.
    int fetchesInFlight() const { return panel->findChildren<BoundedFetch *>().size(); }

private slots:
    void initTestCase()
    {
        QVERIFY(gameDir.isValid());
        // Has to happen before the first Updater is made in init, so that each launcher under test
        // runs inside the temporary directory.
        inGameDir = std::make_unique<TestUtil::ScopedCurrentDir>(gameDir.path());
        QVERIFY(updateServer.isListening());
        QVERIFY(pageServer.isListening());
        QVERIFY(otherServer.isListening());
        const QByteArray page = QByteArray(NewsHtml).replace("%1", otherServer.url().toEncoded());
        const QByteArray picture = png(QSize(40, 20));
        // Page and picture are captured by value, as these locals are gone by the time the
        // requests come in.
        pageServer.setHandler([page, picture](const HttpTestServer::Request &request) {
            if (request.path == "/news")
                return html(page);
            if (request.path == "/picture.png") {
                auto response = HttpTestServer::Response::ok(picture);
                response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("image/png")));
                return response;
            }
            if (request.path == "/huge-picture.png")
                return HttpTestServer::Response::ok(png(QSize(5000, 10)));
            if (request.path == "/stall")
                return HttpTestServer::Response::stall();
            // The 3 bytes of "<p>" and 1048574 of filler make 1048577, one more than 1024 * 1024.
            if (request.path == "/over") // one byte over the bound
                return html(QByteArray("<p>") + QByteArray(1024 * 1024 - 2, 'x'));
            // head.size() counts UTF-8 bytes, not letters, so head, filler and the two closing
            // bytes add up to 1048576 whatever the headline is. The "yy" marks the very end of the
            // body.
            if (request.path == "/at-bound") { // exactly the bound
                const QByteArray head("<p>Máy chủ mới khai mở ");
                return html(head + QByteArray(1024 * 1024 - head.size() - 2, 'x') + "yy");
            }
            // Only four bytes are sent under an announced length of 1048577: here the announcement
            // alone exceeds the bound.
            if (request.path == "/announced-over")
                return HttpTestServer::Response::partial("<p>x", 1024 * 1024 + 1, HttpTestServer::Delivery::Hold);
            if (request.path == "/endless") {
                // Sent in large pieces: a server on the test's own thread that answers every
                // few bytes written with a few more starves the event loop under wine.
                auto response = html(QByteArray("<p>Máy chủ mới khai mở</p>") + QByteArray(64 * 1024, 'x'));
                response.delivery = HttpTestServer::Delivery::Endless;
                return response;
            }
            // The error's body carries the headline, so a panel that displayed it would not be
            // empty and the test would notice.
            if (request.path == "/error")
                return HttpTestServer::Response::error(500, "Internal Server Error", "<p>Máy chủ mới khai mở</p>");
            return HttpTestServer::Response::error(404, "Not Found");
        });
        // Answers with a proper picture, so that the request count of zero in the tests comes from
        // the panel not asking.
        otherServer.setHandler([picture](const HttpTestServer::Request &) {
            return HttpTestServer::Response::ok(picture);
        });
        // The handlers hold for the whole process and replace the real browser, so no test opens a
        // window outside itself.
        for (const char *scheme : WatchedSchemes)
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &browser, "open");
    }

    void cleanupTestCase()
    {
        // The handlers point at browser, a member of this object, and must be gone before it is
        // destroyed.
        for (const char *scheme : WatchedSchemes)
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }

    void init()
    {
        window = new Updater(QStringLiteral("127.0.0.1"), updateServer.port());
        panel = window->findChild<TextBrowserHost *>();
        QVERIFY(panel);
        window->show();
        window->move(100, 50);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The show sequence: 100 ms later the panel appears and loads the news page.
        QTRY_VERIFY(panel->isVisible());
        // Tests call titlePollTicks, which fails at once without a running poll, so init does not
        // end before the timer has started.
        QTRY_VERIFY(titlePoll());
    }

    void cleanup()
    {
        // The window goes first, and with it the poll that opens links; the list is cleared after
        // that, so nothing is carried into the next test.
        delete window;
        window = nullptr;
        panel = nullptr;
        browser.opened.clear();
    }

    void looksLikeANewsPanel()
    {
        // A window of its own that still has the launcher as parent: it can lie over the banner
        // and is yet destroyed with the launcher.
        QVERIFY(panel->isWindow());
        QCOMPARE(panel->parentWidget(), window);
        QVERIFY(panel->windowFlags() & Qt::Tool);
        QVERIFY(panel->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(panel->frameShape(), QFrame::NoFrame);
        QCOMPARE(panel->contextMenuPolicy(), Qt::NoContextMenu);
        QCOMPARE(panel->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(panel->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // Placed over the banner as the web engine's panel is (its placement is tested there).
        QTRY_COMPARE(panel->size(), QSize(907, 362));
        // Dark behind the page, before and where it paints nothing.
        QVERIFY(panel->palette().color(QPalette::Base).lightness() < 40);
    }

    void showsTheHeadlineInThePagesColours()
    {
        QVERIFY(showNewsPage());
        QCOMPARE(panel->readyState(), QStringLiteral("complete"));
        QCOMPARE(panel->document()->metaInformation(QTextDocument::DocumentTitle), QStringLiteral("Tin tức"));
        QVERIFY(!shows(QStringLiteral("QTOPEN")));
        QCOMPARE(panel->document()->rootFrame()->frameFormat().background().color(), QColor(0x20, 0x30, 0x40));
        // A point near the lower right corner of the 907 by 362 panel, beyond the page's text, so
        // the pixel shows the background as really painted.
        QCOMPARE(QImage(panel->grab().toImage()).pixelColor(880, 340), QColor(0x20, 0x30, 0x40));

        // The picture from the page's own server is fetched once and shown; the one from another
        // server is never asked for.
        QTRY_VERIFY(panel->document()->resource(QTextDocument::ImageResource, pageServer.url(QStringLiteral("/picture.png")))
                        .value<QImage>().size() == QSize(40, 20));
        QCOMPARE(pageServer.requestedPaths().count("/picture.png"), 1);
        // An unwanted request would produce no signal to wait for; two more ticks give it time to
        // arrive before the zero is checked.
        QVERIFY(titlePollTicks(2));
        QCOMPARE(otherServer.requests().size(), 0);
        QCOMPARE(fetchesInFlight(), 0);
        QCOMPARE(browser.opened, QList<QUrl>());
    }

    void newsPageComesThroughTheProxy()
    {
#ifdef Q_OS_WIN
        QSKIP("the proxy is set through the environment only outside Windows");
#endif
        ForwardingProxy proxy;
        // Changes the environment of the whole process. It is unset before the first QVERIFY,
        // which returns from the function on failure and would leave the proxy set for later
        // tests.
        qputenv("http_proxy", proxy.address());
        const bool shown = showNewsPage();
        qunsetenv("http_proxy");
        QVERIFY(shown);
        const QByteArray origin = pageServer.url().toEncoded();
        // A request line with the full address is the form sent to a proxy; a direct request would
        // carry only "/news".
        QVERIFY(proxy.requests().contains("GET " + origin + "/news HTTP/1.1"));
        QTRY_VERIFY(proxy.requests().contains("GET " + origin + "/picture.png HTTP/1.1"));
    }

    void clickOnLink_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<QString>("opened"); // empty: nothing reaches the system browser
        QTest::newRow("http") << "http://127.0.0.1:9/article?id=7" << "http://127.0.0.1:9/article?id=7";
        QTest::newRow("https") << "https://127.0.0.1:9/event" << "https://127.0.0.1:9/event";
        QTest::newRow("relative") << "/relative?x=1" << "/relative?x=1";
        QTest::newRow("javascript") << "javascript:alert(1)" << "";
        QTest::newRow("file") << "file:///C:/Windows/win.ini" << "";
    }

    void clickOnLink()
    {
        QFETCH(QString, href);
        QFETCH(QString, opened);
        QVERIFY(showNewsPage());
        const QPoint at = linkCentre(href);
        QVERIFY2(at.x() >= 0, qPrintable(href));
        QTest::mouseClick(panel->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        if (!opened.isEmpty()) {
            QTRY_COMPARE(browser.opened.size(), 1);
            // "/relative?x=1" is expected as an address on pageServer. Its port is only known at
            // run time, so the row cannot hold the full address.
            const QUrl expected = opened.startsWith(QLatin1Char('/')) ? pageServer.url(opened) : QUrl(opened);
            QCOMPARE(browser.opened.first(), expected);
            QCOMPARE(panel->title(), QString());
        }
        // Once, however long the launcher keeps looking; and never into the panel itself.
        QVERIFY(titlePollTicks(3));
        // For the javascript and file rows the three ticks are the only wait, as there is no event
        // that says a click was ignored.
        QCOMPARE(browser.opened.size(), opened.isEmpty() ? 0 : 1);
        QVERIFY(shows(QStringLiteral("Máy chủ mới khai mở")));
    }

    void failedPageLeavesThePanelEmpty_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("never answers") << "/stall";
        QTest::newRow("one byte over the bound") << "/over";
        QTest::newRow("announced over the bound") << "/announced-over";
        QTest::newRow("endless") << "/endless";
        QTest::newRow("server error") << "/error";
        // The empty path stands for a port on which no test server is set up, in place of a page
        // on pageServer.
        QTest::newRow("refused connection") << "";
    }

    void failedPageLeavesThePanelEmpty()
    {
        QFETCH(QString, path);
        // A page is shown first, so that the empty document below proves the old content was
        // removed.
        QVERIFY(showNewsPage());
        const QString address = path.isEmpty() ? QStringLiteral("http://127.0.0.1:9/news")
                                                : pageServer.url(path).toString();
        window->LoadWebPage(address);
        // The fetch ends within its 10 s, having kept nothing.
        QTRY_VERIFY_WITH_TIMEOUT(fetchesInFlight() == 0, 15000);
        QCOMPARE(panel->document()->toPlainText(), QString());
        QCOMPARE(panel->readyState(), QStringLiteral("loading"));
        QVERIFY(!QApplication::activeModalWidget());
        // No message box of any kind may appear, modal or not: the launcher and its panel are the
        // only visible windows allowed.
        for (QWidget *top : QApplication::topLevelWidgets())
            QVERIFY2(!top->isVisible() || top == window || top == panel, qPrintable(top->objectName()));
        // And the launcher goes on: the next page is shown.
        QVERIFY(showNewsPage());
    }

    void pageOfExactlyTheBoundIsShown()
    {
        window->LoadWebPage(pageServer.url(QStringLiteral("/at-bound")).toString());
        QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("Máy chủ mới khai mở")), 20000);
        // "xy" occurs only where the filler meets the closing "yy", so finding it shows that the
        // body was kept to its end.
        QVERIFY(shows(QStringLiteral("xy")));
    }

    void hugePictureIsNotDecoded()
    {
        QVERIFY(showNewsPage());
        // The picture's relative address is resolved against the news page, which is why that page
        // is loaded first.
        panel->setHtml(QStringLiteral("<p>Ảnh</p><img src='/huge-picture.png'>"));
        QTRY_VERIFY(pageServer.requestedPaths().contains("/huge-picture.png"));
        QTRY_COMPARE(fetchesInFlight(), 0);
        // Decoded, the picture would be 5000 wide. A null image has width 0, and a one-pixel
        // placeholder passes too.
        QVERIFY(panel->document()->resource(QTextDocument::ImageResource, pageServer.url(QStringLiteral("/huge-picture.png")))
                    .value<QImage>().width() <= 1);
    }
};

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(TestTextPanel)
#include "tst_textpanel.moc"
