/*
 * Passes a manager's proxy queries on to Qt's system lookup.
 */
#include "core/net/systemproxy.h"

#include <QNetworkAccessManager>

QList<QNetworkProxy> SystemProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(query);
    // Qt expects at least one entry, so an empty answer becomes a direct connection.
    if (proxies.isEmpty())
        proxies << QNetworkProxy(QNetworkProxy::NoProxy);
    return proxies;
}

void useSystemProxy(QNetworkAccessManager *manager)
{
    manager->setProxyFactory(new SystemProxyFactory); // the manager owns it
}
