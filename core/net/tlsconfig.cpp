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
