#include "core/webpanel/openrequest.h"

namespace OpenRequest {

bool isRequest(const QString &title)
{
    return title.startsWith(QLatin1String(Prefix), Qt::CaseSensitive);
}

QUrl openableUrl(const QString &title)
{
    if (!isRequest(title))
        return QUrl();
    const QUrl url(title.mid(int(sizeof(Prefix)) - 1), QUrl::TolerantMode);
    // QUrl lower-cases the scheme, so "HTTP:" passes like "http:". Anything the system opener
    // would hand to a local program or the file system stays behind.
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty())
        return QUrl();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return QUrl();
    return url;
}

}
