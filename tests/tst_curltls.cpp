// libcurl as the launcher links it (on Windows the static OpenSSL, nghttp2 and zlib build of
// scripts/windows-curl.sh, on Linux Debian's) against nginx with TLS and HTTP/2 on 127.0.0.1
// (support/tls-nginx.sh): a server is trusted only when its chain ends at a CA the program
// hands over, a server of a CA nobody gave is refused, and https speaks HTTP/2 by ALPN.
#include <QtTest>

#include <curl/curl.h>

namespace {

// The fixture's folder: its ports, keys and nginx's access log.
const QString fixture = QStringLiteral(PELLWICK_TLS_NGINX_DIR);

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

size_t collect(char *data, size_t size, size_t count, void *body)
{
    static_cast<QByteArray *>(body)->append(data, int(size * count));
    return size * count;
}

struct Answer {
    CURLcode code = CURLE_OK;
    long httpVersion = 0;
    QByteArray body;
    QByteArray error;
};

} // namespace

class CurlTlsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void build();
    void trust_data();
    void trust();

private:
    Answer get(quint16 port, const QByteArray &path, const QString &trust);
    quint16 m_trustedPort = 0;
    quint16 m_strangerPort = 0;
};

void CurlTlsTest::initTestCase()
{
    QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    const QList<QByteArray> ports = readAll(fixture + QStringLiteral("/ports")).simplified().split(' ');
    QVERIFY2(ports.size() == 2, "support/tls-nginx.sh has not started nginx");
    m_trustedPort = quint16(ports.at(0).toUInt());
    m_strangerPort = quint16(ports.at(1).toUInt());
    QVERIFY(m_trustedPort != 0 && m_strangerPort != 0);
}

void CurlTlsTest::cleanupTestCase()
{
    curl_global_cleanup();
}

// The library this program links is the one the launcher's transfers need: OpenSSL's TLS (the
// same on both legs and under wine), HTTP/2 and inflated answers.
void CurlTlsTest::build()
{
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    QVERIFY(info->ssl_version);
    QVERIFY2(QByteArray(info->ssl_version).startsWith("OpenSSL/"), info->ssl_version);
    QVERIFY(info->features & CURL_VERSION_SSL);
    QVERIFY(info->features & CURL_VERSION_HTTP2);
    QVERIFY(info->features & CURL_VERSION_LIBZ);
    QVERIFY(info->features & CURL_VERSION_ASYNCHDNS);
}

Answer CurlTlsTest::get(quint16 port, const QByteArray &path, const QString &trust)
{
    Answer answer;
    CURL *curl = curl_easy_init();
    if (!curl) {
        answer.code = CURLE_FAILED_INIT;
        return answer;
    }
    const QByteArray url = "https://127.0.0.1:" + QByteArray::number(port) + path;
    const QByteArray caFile = QFile::encodeName(fixture + QStringLiteral("/keys/ca.pem"));
    QByteArray ca = readAll(fixture + QStringLiteral("/keys/ca.pem"));
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    if (trust == QLatin1String("blob")) {
        // The CA a launcher carries compiled in, handed over from memory, as the only one.
        curl_blob blob{ca.data(), size_t(ca.size()), CURL_BLOB_COPY};
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    } else if (trust == QLatin1String("file")) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    } else {
        // The machine's own store: Windows' on Windows (curl's OpenSSL backend imports it),
        // the system's bundle on Linux. Neither knows the test CA.
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
    }
    answer.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &answer.httpVersion);
    answer.error = error;
    curl_easy_cleanup(curl);
    return answer;
}

void CurlTlsTest::trust_data()
{
    QTest::addColumn<bool>("stranger");
    QTest::addColumn<QString>("trust");
    QTest::addColumn<int>("expected");

    QTest::newRow("our CA from memory, our server") << false << "blob" << int(CURLE_OK);
    QTest::newRow("our CA from a file, our server") << false << "file" << int(CURLE_OK);
    QTest::newRow("our CA from memory, a server of another CA")
        << true << "blob" << int(CURLE_PEER_FAILED_VERIFICATION);
    QTest::newRow("our CA from a file, a server of another CA")
        << true << "file" << int(CURLE_PEER_FAILED_VERIFICATION);
    QTest::newRow("the machine's store, a server of a CA it does not hold")
        << false << "system" << int(CURLE_PEER_FAILED_VERIFICATION);
}

void CurlTlsTest::trust()
{
    QFETCH(bool, stranger);
    QFETCH(QString, trust);
    QFETCH(int, expected);

    // A path of its own per row, to find the row's request in nginx's log.
    const QByteArray path = "/zeph2/hello.txt?row=" + QByteArray(QTest::currentDataTag()).toPercentEncoding();
    const Answer answer = get(stranger ? m_strangerPort : m_trustedPort, path, trust);
    QVERIFY2(int(answer.code) == expected,
             qPrintable(QStringLiteral("curl said %1 (%2): %3")
                            .arg(int(answer.code))
                            .arg(QString::fromUtf8(curl_easy_strerror(answer.code)), QString::fromUtf8(answer.error))));
    const QByteArray logLine = "\"GET " + path + " HTTP/2.0\" 200 ";
    if (expected != CURLE_OK) {
        QVERIFY(answer.body.isEmpty());
        QVERIFY(!readAll(fixture + QStringLiteral("/logs/access.log")).contains("GET " + path + " "));
        return;
    }
    QCOMPARE(answer.body, QByteArray("hello over TLS\n"));
    QCOMPARE(answer.httpVersion, long(CURL_HTTP_VERSION_2_0));
    // nginx writes its log line once the stream has ended, which may be a moment after the
    // body reached curl.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(fixture + QStringLiteral("/logs/access.log")).contains(logLine), 60000);
}

QTEST_GUILESS_MAIN(CurlTlsTest)
#include "tst_curltls.moc"
