// The title channel's decision: which titles are open requests, which of their addresses
// may reach the system's URL opener, and how often.
#include "core/webpanel/openratelimit.h"
#include "core/webpanel/openrequest.h"

#include <QTest>

// Two table-driven tests run without an event loop, a browser or real waiting. One passes each
// title to both OpenRequest functions and checks that they agree with the row, the other replays a
// list of request times against an OpenRateLimit whose clock is a plain variable. The tests share
// no state, so rows can be added to either table on its own.
class TestOpenRequest : public QObject
{
    Q_OBJECT

private slots:
    void decide_data()
    {
        // The two results are independent: a title can count as a request, and so be consumed,
        // while its address is still refused.
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("request");
        QTest::addColumn<QString>("opened"); // empty: nothing is opened

        // Requests whose address is a web page.
        QTest::newRow("http") << "QTOPEN:http://news.example.com/a?b=1#c" << true
                              << "http://news.example.com/a?b=1#c";
        QTest::newRow("https with port") << "QTOPEN:https://example.com:8443/x" << true
                                         << "https://example.com:8443/x";
        // QUrl lower-cases scheme and host when it parses, so the expected text differs from the
        // title.
        QTest::newRow("scheme in capitals") << "QTOPEN:HTTP://Example.com/" << true
                                            << "http://example.com/";
        QTest::newRow("spaces encoded") << "QTOPEN:http://example.com/a b" << true
                                        << "http://example.com/a%20b";
        QTest::newRow("loopback") << "QTOPEN:http://127.0.0.1:9/p" << true << "http://127.0.0.1:9/p";

        // Requests that are consumed but open nothing.
        QTest::newRow("empty address") << "QTOPEN:" << true << "";
        QTest::newRow("local file") << "QTOPEN:file:///etc/passwd" << true << "";
        QTest::newRow("file on a share") << "QTOPEN:file://server/share/x.exe" << true << "";
        // A URL parser takes the drive letter for a scheme, so looking for a missing scheme would
        // not stop this one.
        QTest::newRow("drive path") << "QTOPEN:C:/Windows/System32/calc.exe" << true << "";
        QTest::newRow("drive path backslashes") << "QTOPEN:C:\\Windows\\notepad.exe" << true << "";
        QTest::newRow("unc path") << "QTOPEN:\\\\server\\share\\setup.exe" << true << "";
        QTest::newRow("javascript") << "QTOPEN:javascript:alert(1)" << true << "";
        QTest::newRow("custom scheme") << "QTOPEN:ms-msdt:/id PCWDiagnostic" << true << "";
        QTest::newRow("mailto") << "QTOPEN:mailto:a@example.com" << true << "";
        QTest::newRow("data") << "QTOPEN:data:text/html,<b>x</b>" << true << "";
        // The scheme alone is not enough: the host here is empty.
        QTest::newRow("http without host") << "QTOPEN:http:///etc/passwd" << true << "";
        QTest::newRow("http, host missing") << "QTOPEN:http:relative" << true << "";
        QTest::newRow("relative") << "QTOPEN:/launcher" << true << "";
        QTest::newRow("host without scheme") << "QTOPEN:example.com/page" << true << "";
        QTest::newRow("leading blank") << "QTOPEN: http://example.com/" << true << "";
        // Ports end at 65535, so the whole address is refused rather than opened without its port.
        QTest::newRow("https, broken port") << "QTOPEN:https://example.com:99999/" << true << "";

        // Not requests at all.
        QTest::newRow("empty title") << "" << false << "";
        QTest::newRow("ordinary title") << "Tin tức" << false << "";
        // The prefix is matched by exact case, unlike the scheme of the address behind it.
        QTest::newRow("lower-case prefix") << "qtopen:http://x" << false << "";
        QTest::newRow("mixed-case prefix") << "QtOpen:http://x" << false << "";
        QTest::newRow("prefix not at start") << " QTOPEN:http://x" << false << "";
        QTest::newRow("prefix without colon") << "QTOPEN http://x" << false << "";
        QTest::newRow("prefix cut short") << "QTOPE" << false << "";
    }

    void decide()
    {
        QFETCH(QString, title);
        QFETCH(bool, request);
        QFETCH(QString, opened);
        QCOMPARE(OpenRequest::isRequest(title), request);
        // Called for non-requests too, so it has to reject a title without the prefix by itself.
        const QUrl url = OpenRequest::openableUrl(title);
        QCOMPARE(url.toString(QUrl::FullyEncoded), opened);
        QCOMPARE(url.isValid(), !opened.isEmpty());
    }

    void rateLimit_data()
    {
        // Parallel lists: entry i of allowed is the answer to the request at entry i.
        QTest::addColumn<QList<qint64>>("requestsAtMs");
        QTest::addColumn<QList<bool>>("allowed");
        using T = QList<qint64>;
        using A = QList<bool>;
        QTest::newRow("first at once") << T{0} << A{true};
        // A limiter that started with a last time of 0 would see -5000 as too early and drop this.
        QTest::newRow("first on a clock far from zero") << T{-5000} << A{true};
        QTest::newRow("within the second dropped") << T{0, 1, 500, 999} << A{true, false, false, false};
        // The limit is inclusive and counts from the last allowed request: 1999 - 1000 = 999 is
        // dropped, 2000 - 1000 = 1000 passes.
        QTest::newRow("a second later allowed") << T{0, 1000, 1999, 2000} << A{true, true, false, true};
        // Counted from the dropped request at 900, the one at 1000 would be only 100 ms later and
        // fail.
        QTest::newRow("dropped ones do not restart the wait") << T{0, 900, 1000} << A{true, false, true};
        QTest::newRow("flood every 20 ms") << T{0, 20, 40, 980, 1000, 1020, 2000} << A{true, false, false, false, true, false, true};
        QTest::newRow("long pause") << T{0, 60000} << A{true, true};
    }

    void rateLimit()
    {
        QFETCH(QList<qint64>, requestsAtMs);
        QFETCH(QList<bool>, allowed);
        qint64 now = 0;
        // The lambda holds now by reference, so now must outlive limit, and each time must be set
        // before allow() is called.
        OpenRateLimit limit(1000, [&now] { return now; });
        QList<bool> decided;
        for (qint64 at : requestsAtMs) {
            now = at;
            decided << limit.allow();
        }
        QCOMPARE(decided, allowed);
    }
};

QTEST_APPLESS_MAIN(TestOpenRequest)
#include "tst_openrequest.moc"
