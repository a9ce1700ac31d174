#include "gate/gate_server.h"

#include "core/crypto.h"
#include "gate/metrics.h"
#include "gate/rate_limiter.h"
#include "gate/verify_decision.h"

#include "gate/http_server.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cstdio>
#include <mutex>

namespace lumivane::gate {
namespace {

constexpr const char *kReasonHeader = "X-Lumivane-Reason";

// Request data goes into single log lines, so control characters must not
// be able to start a new one, and nothing long may flood the log.
QByteArray printable(QByteArray text)
{
    if (text.size() > 200)
        text = text.left(200) + "...";
    for (char &c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return text;
}

void logLine(const QByteArray &line)
{
    const QByteArray out = line + '\n';
    std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
    std::fflush(stderr);
}


// Everything that can change on reload, swapped as one.
struct Active {
    GateConfig config;
    GateSecrets secrets;
    QByteArray keyPartPath; // as it comes in a request target
};

std::shared_ptr<const Active> makeActive(GateConfig config, GateSecrets secrets)
{
    const QByteArray path = QUrl(config.keyPartPath).toEncoded(QUrl::FullyEncoded);
    return std::make_shared<const Active>(Active{std::move(config), std::move(secrets), path});
}

} // namespace

struct GateServer::Impl {
    Impl(GateConfig config, GateSecrets secrets)
        : listenHost(config.listenHost.toLatin1()),
          listenPort(config.listenPort),
          active(makeActive(std::move(config), std::move(secrets))),
          server([this](const HttpRequest &req, HttpResponse &res) { handle(req, res); },
                 active->config.http)
    {
    }

    std::shared_ptr<const Active> current() const
    {
        const std::lock_guard lock(activeMutex);
        return active;
    }

    QByteArray clientOf(const HttpRequest &req, const Active &a) const;
    void handle(const HttpRequest &req, HttpResponse &res);
    void verify(const HttpRequest &req, HttpResponse &res, const Active &a);
    void keyPart(const HttpRequest &req, HttpResponse &res, const Active &a);

    QByteArray listenHost;
    int listenPort;
    mutable std::mutex activeMutex;
    std::shared_ptr<const Active> active;
    Metrics metrics;
    RateLimiter limiter;
    HttpServer server;
};

QByteArray GateServer::Impl::clientOf(const HttpRequest &req, const Active &a) const
{
    if (a.config.clientAddressHeader.isEmpty())
        return req.peer;
    // The proxy in front appends: X-Forwarded-For lists every hop and the
    // nearest proxy's entry is the last, in the last copy of the header.
    QByteArray value;
    bool found = false;
    for (const auto &[name, v] : req.headers) {
        if (name.compare(a.config.clientAddressHeader, Qt::CaseInsensitive) == 0) {
            value = v;
            found = true;
        }
    }
    if (!found)
        return req.peer;
    // A copy of its own: the rate limiter keeps it after the request is gone.
    const QByteArrayView last = QByteArrayView(value).sliced(value.lastIndexOf(',') + 1).trimmed();
    return QByteArray(last.data(), last.size());
}

void GateServer::Impl::handle(const HttpRequest &req, HttpResponse &res)
{
    const std::shared_ptr<const Active> a = current();
    try {
        if (req.path == "/verify") {
            verify(req, res, *a);
        } else if (req.path == a->keyPartPath) {
            keyPart(req, res, *a);
        } else if (req.path == "/metrics" && (req.method == "GET" || req.method == "HEAD")) {
            res.status = 200;
            res.contentType = "text/plain; version=0.0.4; charset=utf-8";
            res.body = metrics.render();
        } else {
            res.status = 404;
            res.contentType = "text/plain; charset=utf-8";
            res.body = "not found\n";
        }
    } catch (const std::exception &e) {
        // Nothing is let through on a failure of our own.
        res = HttpResponse{};
        res.status = 500;
        res.contentType = "text/plain; charset=utf-8";
        res.body = "internal error\n";
        logLine("lumivane-gate: internal error on " + printable(req.path) + ": " + e.what());
    }
}

void GateServer::Impl::verify(const HttpRequest &req, HttpResponse &res, const Active &a)
{
    // Only the header the configuration names: behind a proxy that passes
    // client headers on, any other one may come from the client. nginx sets
    // X-Original-URI; Traefik and Caddy set X-Forwarded-Uri beside X-Forwarded-Host.
    const QByteArray &name = a.config.originalUriHeader;
    const bool forwarded = name.compare("X-Forwarded-Uri", Qt::CaseInsensitive) == 0;
    const QByteArray host = forwarded ? req.header("X-Forwarded-Host") : QByteArray();
    // The original method, from the proxy: nginx's auth request asks with GET
    // whatever the page request was, so its configuration sets
    // X-Original-Method; Caddy and Traefik set X-Forwarded-Method. Without it
    // no page passes unsigned: a POST could bring a body the gate never sees.
    const QByteArrayView methodName = forwarded ? "X-Forwarded-Method" : "X-Original-Method";
    const int methodCopies = req.headerCount(methodName);
    VerifyOutcome outcome;
    const int copies = req.headerCount(name);
    if (copies != 1) {
        // A proxy sets it once; none or two means it was not the proxy's.
        outcome.code = copies == 0 ? "no_address" : "bad_address";
        outcome.reason = copies == 0 ? QStringLiteral("no %1 header").arg(QLatin1String(name))
                                     : QStringLiteral("%1 given more than once").arg(QLatin1String(name));
    } else if (methodCopies > 1) {
        outcome.code = "bad_address";
        outcome.reason = QStringLiteral("%1 given more than once").arg(QLatin1String(methodName));
    } else {
        outcome = decideVerify(req.header(name), a.config.policy, a.secrets.sessionKey.bytes(),
                               QDateTime::currentMSecsSinceEpoch(), methodCopies == 1 ? req.header(methodName) : QByteArray());
        if (!outcome.allowed && methodCopies == 0 && isListedPage(outcome.path, a.config.policy))
            outcome.reason += QStringLiteral(" (no %1 header, so no page passes unsigned)").arg(QLatin1String(methodName));
    }
    metrics.countVerify(outcome.code);
    if (outcome.allowed) {
        res.status = 204;
        return;
    }
    res.status = 401;
    res.headers.append(std::pair<QByteArray, QByteArray>(kReasonHeader, outcome.reason.toUtf8()));
    logLine("refused /verify client=" + printable(clientOf(req, a)) + (host.isEmpty() ? QByteArray() : " host=" + printable(host))
            + " path=" + printable(outcome.path.isEmpty() ? QByteArray("-") : outcome.path)
            + " reason=" + outcome.reason.toUtf8());
}

void GateServer::Impl::keyPart(const HttpRequest &req, HttpResponse &res, const Active &a)
{
    const QByteArray client = clientOf(req, a);
    const auto refuse = [&](int status, const char *reason) {
        res.status = status;
        res.headers.append(std::pair<QByteArray, QByteArray>(kReasonHeader, reason));
        res.contentType = "text/plain; charset=utf-8";
        res.body = QByteArray(reason) + '\n';
        logLine("refused " + printable(req.path) + " client=" + printable(client) + " reason=" + reason);
    };
    if (req.method != "GET") {
        res.headers.append(std::pair<QByteArray, QByteArray>("Allow", "GET"));
        refuse(405, "method not allowed");
        return;
    }
    if (!limiter.allow(client, a.config.keyPartRequestsPerMinute, QDateTime::currentMSecsSinceEpoch())) {
        metrics.countKeyPartRefused(true);
        res.headers.append(std::pair<QByteArray, QByteArray>("Retry-After", "60"));
        refuse(429, "too many key-part requests from this address");
        return;
    }
    // Digests of both sides: equal lengths, so the compare takes the same time
    // whatever was sent.
    if (req.headerCount("Authorization") != 1
        || !crypto::constantTimeEquals(crypto::sha256(req.header("Authorization")).bytes(),
                                       a.secrets.authorizationDigest.bytes())) {
        metrics.countKeyPartRefused(false);
        refuse(401, "wrong or missing Authorization");
        return;
    }
    res.status = 200;
    res.headers.append(std::pair<QByteArray, QByteArray>("Cache-Control", "no-store"));
    res.contentType = "application/json; charset=utf-8";
    res.body = QJsonDocument(QJsonObject{{QStringLiteral("sk"), QString::fromUtf8(a.secrets.serverKeyPart.bytes())}})
                   .toJson(QJsonDocument::Compact);
    metrics.countKeyPartServed();
}

GateServer::GateServer(GateConfig config, GateSecrets secrets)
    : d(std::make_unique<Impl>(std::move(config), std::move(secrets)))
{
}

GateServer::~GateServer() = default;

int GateServer::start()
{
    return d->server.start(d->listenHost, d->listenPort);
}

int GateServer::connectionLimit() const
{
    return d->server.connectionLimit();
}

void GateServer::stop()
{
    d->server.stop();
}

void GateServer::reload(GateConfig config, GateSecrets secrets)
{
    auto next = makeActive(std::move(config), std::move(secrets));
    {
        const std::lock_guard lock(d->activeMutex);
        d->active.swap(next);
    }
    d->metrics.countReload(true);
}

bool GateServer::serveSocket(int fd)
{
    return d->server.serveSocket(fd);
}

void GateServer::countFailedReload()
{
    d->metrics.countReload(false);
}

} // namespace lumivane::gate
