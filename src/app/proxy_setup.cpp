#include "app/proxy_setup.h"

#include <QNetworkProxyFactory>

namespace lumivane {
namespace {

QNetworkProxy proxyOf(const ProxyChoice &choice)
{
    if (choice.kind == ProxyChoice::Kind::Direct)
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const auto type = choice.kind == ProxyChoice::Kind::Socks5 ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy;
    QNetworkProxy proxy(type, choice.host, quint16(choice.port));
    if (!choice.user.isEmpty()) {
        proxy.setUser(choice.user);
        proxy.setPassword(QString::fromUtf8(choice.password.view().data(), qsizetype(choice.password.view().size())));
    }
    return proxy;
}

// The rule, asked per address; for no address (the engine's question) the proxy itself.
class RuleProxyFactory : public QNetworkProxyFactory {
public:
    explicit RuleProxyFactory(ProxyChoice choice) : m_choice(std::move(choice)), m_proxy(proxyOf(m_choice)) {}

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        const QString host = query.url().host();
        if (!host.isEmpty() && m_choice.isDirectFor(host))
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return {m_proxy};
    }

private:
    ProxyChoice m_choice;
    QNetworkProxy m_proxy;
};

} // namespace

void useProxy(const ProxyChoice &choice)
{
    // Takes ownership; also ends Qt's own reading of the system's settings
    // (libproxy on Debian), which the engine does not share.
    QNetworkProxyFactory::setApplicationProxyFactory(new RuleProxyFactory(choice));
}

} // namespace lumivane
