#pragma once

#include "core/secret.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace lumivane {

// The one proxy both halves use (the engine through Qt's application proxy,
// the key-part request through the same proxy), decided once at start.
struct ProxyChoice {
    enum class Kind { Direct, Http, Socks5 };
    Kind kind = Kind::Direct;
    QString host;
    int port = 0;
    QString user;   // from the proxy address, if it carries one
    Secret password;
    QStringList bypass; // the bypass list as read (it decides for the service's host)
    QString source;     // the setting or variable the choice came from

    // Whether a connection to `host` goes straight there: loopback names and
    // addresses and names without a dot (the engine never proxies either);
    // always when there is no proxy.
    bool isDirectFor(const QString &host) const;
    // "http://proxy.example:3128 (from https_proxy)", never the credentials.
    QString describe() const;
};

// Reads one environment variable; empty when unset.
using EnvLookup = std::function<QString(const char *name)>;

// The deployment's `proxy` (with `proxyBypass`) when given, else the
// environment: for an https service https_proxy, HTTPS_PROXY, all_proxy,
// ALL_PROXY (http_proxy, HTTP_PROXY, ... for an http one), the first that is
// set; no_proxy, else NO_PROXY. The bypass list decides for the service's
// host, and the whole application follows: the engine takes one proxy for
// every host (but loopback and dotless names), so a per-host list would
// split the two halves again.
// Raises Error naming the setting or variable (never its value, which may
// hold a password) when the address cannot be used.
ProxyChoice chooseProxy(const QString &setting, const QStringList &settingBypass, const QUrl &service,
                        const EnvLookup &env);

// One bypass entry matches `host`: "*", the host itself, or a parent domain
// ("example.com", ".example.com" and "*.example.com" alike); a ":port" is ignored.
bool bypassMatches(const QString &entry, const QString &host);

} // namespace lumivane
