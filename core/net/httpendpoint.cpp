/*
 * Builds request addresses from a server's base and reduces any address to the origin key requests
 * are counted under.
 */
#include "core/net/httpendpoint.h"

bool HttpEndpoint::isValid() const
{
    const QString scheme = base.scheme().toLower();
    return base.isValid() && !base.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QUrl HttpEndpoint::url(const QString &path) const
{
    QUrl url = base.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    QString prefix = url.path(QUrl::FullyDecoded);
    // Avoids a doubled slash: base path "/files/" with "/a" gives "/files/a".
    if (prefix.endsWith(QLatin1Char('/')) && path.startsWith(QLatin1Char('/')))
        prefix.chop(1);
    // Decoded mode takes a percent sign literally, so "%20" in path becomes "%2520".
    url.setPath(prefix + path, QUrl::DecodedMode);
    return url;
}

QString HttpEndpoint::origin() const
{
    return originOf(base);
}

QString HttpEndpoint::originOf(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') + QString::number(port);
}
