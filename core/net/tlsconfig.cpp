#include "core/net/tlsconfig.h"

#include "core/buildconfig.h"
#include "core/net/certsignature.h"

#include <QSslCertificate>
#include <QSslSocket>

UpdateServerAddress UpdateServerAddress::builtIn()
{
    UpdateServerAddress address;
    address.scheme = QString::fromLatin1(BuildConfig::UpdateScheme);
    address.host = QString::fromUtf8(BuildConfig::UpdateHost);
    address.port = BuildConfig::UpdatePort;
    address.caPem = QByteArray(BuildConfig::UpdateCa).trimmed();
    return address;
}

QUrl UpdateServerAddress::baseUrl() const
{
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host, QUrl::DecodedMode);
    url.setPort(port);
    return url;
}

QSslConfiguration UpdateServerAddress::tlsConfiguration() const
{
    return updateServerTlsConfiguration(caPem);
}

QSslConfiguration updateServerTlsConfiguration(const QByteArray &caPem)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!caPem.isEmpty()) {
        // Replacing the list also stops Qt from fetching further system roots on demand.
        config.setCaCertificates(QSslCertificate::fromData(caPem, QSsl::Pem));
    }
    return config;
}

bool tlsAvailable()
{
    return QSslSocket::supportsSsl();
}

namespace {

// One DER element at pos: its whole length (header and content) and where its content starts.
// False when der ends before it does or the length is not in the short or a 1- to 4-byte form.
bool derElement(const QByteArray &der, int pos, int *whole, int *content)
{
    if (pos + 2 > der.size())
        return false;
    const auto byte = [&der](int i) { return quint8(der.at(i)); };
    int header = 2;
    qint64 length = byte(pos + 1);
    if (length & 0x80) {
        const int bytes = int(length & 0x7f);
        if (bytes < 1 || bytes > 4 || pos + 2 + bytes > der.size())
            return false;
        length = 0;
        for (int i = 0; i < bytes; ++i)
            length = (length << 8) | byte(pos + 2 + i);
        header += bytes;
    }
    if (pos + header + length > der.size())
        return false;
    *whole = header + int(length);
    *content = pos + header;
    return true;
}

// The certificate's subjectPublicKeyInfo as encoded: its public key and the key's algorithm.
QByteArray subjectPublicKeyInfo(const QByteArray &der)
{
    // Certificate: SEQUENCE { tbsCertificate: SEQUENCE { [0] version OPTIONAL, serialNumber,
    // signature, issuer, validity, subject, subjectPublicKeyInfo, ... }, ... }
    int whole = 0;
    int pos = 0;
    if (!derElement(der, 0, &whole, &pos) || !derElement(der, pos, &whole, &pos))
        return QByteArray();
    if (pos < der.size() && quint8(der.at(pos)) == 0xa0) {
        int inner = 0;
        if (!derElement(der, pos, &whole, &inner))
            return QByteArray();
        pos += whole;
    }
    for (int skipped = 0; skipped < 5; ++skipped) {
        int inner = 0;
        if (!derElement(der, pos, &whole, &inner))
            return QByteArray();
        pos += whole;
    }
    int inner = 0;
    if (pos >= der.size() || quint8(der.at(pos)) != 0x30 || !derElement(der, pos, &whole, &inner))
        return QByteArray();
    return der.mid(pos, whole);
}

// Whether the pinned CA (its DER and key) is the root of chain: the chain, followed from the
// peer's own certificate by signatures, reaches a certificate of the CA's key or one the CA
// signed. Certificates sent beside the path are never looked at, so a chain cannot end at the
// pinned CA merely by carrying its certificate.
bool rootIs(const QList<QByteArray> &chain, const QByteArray &caDer, const QByteArray &caKey)
{
    for (int i = 0; i < chain.size(); ++i) {
        if (subjectPublicKeyInfo(chain.at(i)) == caKey || certificateSignedBy(chain.at(i), caDer))
            return true;
        if (i + 1 == chain.size() || !certificateSignedBy(chain.at(i), chain.at(i + 1)))
            return false;
    }
    return false;
}

}

bool chainEndsAtPinnedCa(const QList<QSslCertificate> &chain, const QByteArray &caPem)
{
    if (caPem.isEmpty())
        return true;
    QList<QByteArray> ders;
    for (const QSslCertificate &c : chain)
        ders.append(c.toDer());
    for (const QSslCertificate &ca : QSslCertificate::fromData(caPem, QSsl::Pem)) {
        const QByteArray der = ca.toDer();
        const QByteArray key = subjectPublicKeyInfo(der);
        if (!key.isEmpty() && rootIs(ders, der, key))
            return true;
    }
    return false;
}
