#include "config/proxy_rule.h"

#include "core/error.h"

#include <QRegularExpression>

#include <algorithm>

namespace lumivane {
namespace {

bool isLoopbackName(const QString &host)
{
    const QString name = host.toLower();
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return true;
    const QString bare = name.startsWith(QLatin1Char('[')) ? name.mid(1, name.size() - 2) : name;
    static const QRegularExpression loopbackV4(QStringLiteral("^127\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
    return loopbackV4.match(bare).hasMatch() || bare == QLatin1String("::1") || bare == QLatin1String("0:0:0:0:0:0:0:1");
}

QStringList splitBypass(const QString &text)
{
    return text.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
}

ProxyChoice parse(const QString &address, const QString &source)
{
    const auto unusable = [&](const QString &why) {
        return Error(QStringLiteral("the proxy address in %1 cannot be used: %2").arg(source, why));
    };
    // "proxy.example:3128" without a scheme is an HTTP proxy, as curl and Chromium read it.
    const QString text = address.contains(QLatin1String("://")) ? address : QStringLiteral("http://") + address;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw unusable(QStringLiteral("it is not a proxy address (scheme://host:port)"));
    ProxyChoice choice;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http")) {
        choice.kind = ProxyChoice::Kind::Http;
        choice.port = url.port(80);
    } else if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h")) {
        choice.kind = ProxyChoice::Kind::Socks5;
        choice.port = url.port(1080);
    } else {
        throw unusable(QStringLiteral("only http:// and socks5:// proxies are supported, not %1://").arg(scheme));
    }
    choice.host = url.host();
    choice.user = url.userName(QUrl::FullyDecoded);
    choice.password = Secret(url.password(QUrl::FullyDecoded).toUtf8());
    choice.source = source;
    return choice;
}

} // namespace

bool bypassMatches(const QString &entry, const QString &host)
{
    QString rule = entry.trimmed().toLower();
    if (rule == QLatin1String("*"))
        return true;
    // A port names a host's service, not the host: the rule counts for the host.
    if (!rule.startsWith(QLatin1Char('[')) && rule.count(QLatin1Char(':')) == 1)
        rule = rule.section(QLatin1Char(':'), 0, 0);
    if (rule.startsWith(QLatin1String("*.")))
        rule = rule.mid(2);
    else if (rule.startsWith(QLatin1Char('.')))
        rule = rule.mid(1);
    if (rule.startsWith(QLatin1Char('[')) && rule.contains(QLatin1Char(']')))
        rule = rule.mid(1, rule.indexOf(QLatin1Char(']')) - 1);
    QString name = host.toLower();
    if (name.startsWith(QLatin1Char('[')))
        name = name.mid(1, name.size() - 2);
    if (rule.isEmpty())
        return false;
    return name == rule || name.endsWith(QLatin1Char('.') + rule);
}

bool ProxyChoice::isDirectFor(const QString &host) const
{
    if (kind == Kind::Direct || isLoopbackName(host))
        return true;
    const QString bare = host.startsWith(QLatin1Char('[')) ? host.mid(1, host.size() - 2) : host;
    return !bare.contains(QLatin1Char('.')) && !bare.contains(QLatin1Char(':'));
}

QString ProxyChoice::describe() const
{
    if (kind == Kind::Direct)
        return source.isEmpty() ? QStringLiteral("no proxy") : QStringLiteral("no proxy (%1)").arg(source);
    const QString scheme = kind == Kind::Socks5 ? QStringLiteral("socks5") : QStringLiteral("http");
    return QStringLiteral("%1://%2:%3 (from %4)").arg(scheme, host).arg(port).arg(source);
}

ProxyChoice chooseProxy(const QString &setting, const QStringList &settingBypass, const QUrl &service,
                        const EnvLookup &env)
{
    ProxyChoice choice;
    if (!setting.isEmpty()) {
        choice = parse(setting, QStringLiteral("the deployment setting \"proxy\""));
        choice.bypass = settingBypass;
    } else {
        const bool https = service.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        const char *const names[] = {https ? "https_proxy" : "http_proxy", https ? "HTTPS_PROXY" : "HTTP_PROXY",
                                     "all_proxy", "ALL_PROXY"};
        for (const char *name : names) {
            const QString value = env(name).trimmed();
            if (!value.isEmpty()) {
                choice = parse(value, QString::fromLatin1(name));
                break;
            }
        }
        if (choice.kind == ProxyChoice::Kind::Direct)
            return choice;
        QString noProxy = env("no_proxy");
        if (noProxy.trimmed().isEmpty())
            noProxy = env("NO_PROXY");
        choice.bypass = splitBypass(noProxy);
    }
    // The engine takes one proxy for every host but loopback and dotless
    // names: the bypass list decides for the service's host, and every
    // connection of the application goes the same way.
    const auto bypassed = [&](const QString &host) {
        return std::any_of(choice.bypass.cbegin(), choice.bypass.cend(),
                           [&](const QString &entry) { return bypassMatches(entry, host); });
    };
    if (choice.isDirectFor(service.host()) || bypassed(service.host())) {
        ProxyChoice direct;
        direct.source = QStringLiteral("%1 bypassed for %2").arg(choice.source, service.host());
        return direct;
    }
    return choice;
}

} // namespace lumivane
