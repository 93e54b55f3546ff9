#include "core/net/tlsconfig.h"

#include "core/buildconfig.h"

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

bool sameName(const QSslCertificate &issued, const QSslCertificate &ca)
{
    const QList<QByteArray> attributes = ca.subjectInfoAttributes();
    if (attributes.isEmpty() || attributes.size() != issued.issuerInfoAttributes().size())
        return false;
    for (const QByteArray &a : attributes) {
        if (issued.issuerInfo(a) != ca.subjectInfo(a))
            return false;
    }
    return true;
}

}

bool chainEndsAtPinnedCa(const QList<QSslCertificate> &chain, const QByteArray &caPem)
{
    if (caPem.isEmpty())
        return true;
    if (chain.isEmpty())
        return false;
    for (const QSslCertificate &ca : QSslCertificate::fromData(caPem, QSsl::Pem)) {
        if (chain.contains(ca) || sameName(chain.last(), ca))
            return true;
    }
    return false;
}
