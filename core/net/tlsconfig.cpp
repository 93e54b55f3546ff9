/*
 * Builds the update server's address from build-time constants and composes its base URL.
 */
#include "core/net/tlsconfig.h"

#include "core/buildconfig.h"

UpdateServerAddress UpdateServerAddress::builtIn()
{
    UpdateServerAddress address;
    address.scheme = QString::fromLatin1(BuildConfig::UpdateScheme);
    address.host = QString::fromUtf8(BuildConfig::UpdateHost);
    address.port = BuildConfig::UpdatePort;
    // Trimmed so that a value of only whitespace counts as empty, meaning the system's CAs.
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
