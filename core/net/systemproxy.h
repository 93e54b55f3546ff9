#pragma once

#include <QNetworkProxyFactory>

// The proxy the player set for the whole system: on Windows the browser's settings (WinHTTP
// and Internet Options, automatic configuration scripts included), elsewhere the environment
// variables http_proxy, https_proxy, all_proxy and no_proxy. Asked afresh for every connection,
// so a change takes effect without a restart. Unlike Qt's application-wide factory it does not
// pass addresses on the player's own machine by: an update server on 127.0.0.1 is reached through
// the proxy too unless no_proxy names it.
class SystemProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override;
};
