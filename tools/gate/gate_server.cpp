#include "gate/gate_server.h"

#include "core/crypto.h"
#include "gate/metrics.h"
#include "gate/rate_limiter.h"
#include "gate/verify_decision.h"

#include <httplib.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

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

QByteArray header(const httplib::Request &req, const char *name)
{
    return QByteArray::fromStdString(req.get_header_value(name));
}

// Everything that can change on reload, swapped as one.
struct Active {
    GateConfig config;
    GateSecrets secrets;
};

} // namespace

struct GateServer::Impl {
    Impl(GateConfig config, GateSecrets secrets)
        : listenHost(config.listenHost.toStdString()),
          listenPort(config.listenPort),
          active(std::make_shared<const Active>(Active{std::move(config), std::move(secrets)}))
    {
        const int threads = this->active->config.workerThreads;
        server.new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
        // Proxies keep connections to the gate open and reuse them for every check.
        server.set_keep_alive_max_count(1'000'000);
        server.set_keep_alive_timeout(60);
        server.set_tcp_nodelay(true);
        server.set_read_timeout(10, 0);
        server.set_write_timeout(10, 0);
        // Nothing the gate serves takes a body.
        server.set_payload_max_length(64 * 1024);
        server.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
            handle(req, res);
            return httplib::Server::HandlerResponse::Handled;
        });
    }

    std::shared_ptr<const Active> current() const
    {
        const std::lock_guard lock(activeMutex);
        return active;
    }

    QByteArray clientOf(const httplib::Request &req, const Active &a) const;
    void handle(const httplib::Request &req, httplib::Response &res);
    void verify(const httplib::Request &req, httplib::Response &res, const Active &a);
    void keyPart(const httplib::Request &req, httplib::Response &res, const Active &a);

    std::string listenHost;
    int listenPort;
    mutable std::mutex activeMutex;
    std::shared_ptr<const Active> active;
    Metrics metrics;
    RateLimiter limiter;
    httplib::Server server;
};

QByteArray GateServer::Impl::clientOf(const httplib::Request &req, const Active &a) const
{
    if (!a.config.clientAddressHeader.isEmpty() && req.has_header(a.config.clientAddressHeader.constData())) {
        // X-Forwarded-For lists every hop; the nearest proxy's entry is the last.
        const QByteArray value = header(req, a.config.clientAddressHeader.constData());
        return value.mid(value.lastIndexOf(',') + 1).trimmed();
    }
    return QByteArray::fromStdString(req.remote_addr);
}

void GateServer::Impl::handle(const httplib::Request &req, httplib::Response &res)
{
    const std::shared_ptr<const Active> a = current();
    try {
        if (req.path == "/verify") {
            verify(req, res, *a);
        } else if (req.path == a->config.keyPartPath.toStdString()) {
            keyPart(req, res, *a);
        } else if (req.path == "/metrics" && (req.method == "GET" || req.method == "HEAD")) {
            const QByteArray text = metrics.render();
            res.status = 200;
            res.set_content(text.constData(), size_t(text.size()), "text/plain; version=0.0.4; charset=utf-8");
        } else {
            res.status = 404;
            res.set_content("not found\n", "text/plain; charset=utf-8");
        }
    } catch (const std::exception &e) {
        // Nothing is let through on a failure of our own.
        res.status = 500;
        res.set_content("internal error\n", "text/plain; charset=utf-8");
        logLine("lumivane-gate: internal error on " + printable(QByteArray::fromStdString(req.path)) + ": " + e.what());
    }
}

void GateServer::Impl::verify(const httplib::Request &req, httplib::Response &res, const Active &a)
{
    // nginx passes the address in X-Original-URI; Traefik, Caddy and others
    // in X-Forwarded-Uri beside X-Forwarded-Host.
    QByteArray host;
    QByteArray uri = header(req, "X-Original-URI");
    if (uri.isEmpty()) {
        uri = header(req, "X-Forwarded-Uri");
        host = header(req, "X-Forwarded-Host");
    }
    const VerifyOutcome outcome = decideVerify(uri, a.config.policy, a.secrets.sessionKey.bytes(),
                                               QDateTime::currentMSecsSinceEpoch());
    metrics.countVerify(outcome.code);
    if (outcome.allowed) {
        res.status = 204;
        return;
    }
    res.status = 401;
    res.set_header(kReasonHeader, outcome.reason.toStdString());
    logLine("refused /verify client=" + printable(clientOf(req, a)) + (host.isEmpty() ? QByteArray() : " host=" + printable(host))
            + " path=" + printable(outcome.path.isEmpty() ? QByteArray("-") : outcome.path)
            + " reason=" + outcome.reason.toUtf8());
}

void GateServer::Impl::keyPart(const httplib::Request &req, httplib::Response &res, const Active &a)
{
    const QByteArray client = clientOf(req, a);
    const auto refuse = [&](int status, const char *reason) {
        res.status = status;
        res.set_header(kReasonHeader, reason);
        res.set_content(std::string(reason) + "\n", "text/plain; charset=utf-8");
        logLine("refused " + printable(QByteArray::fromStdString(req.path)) + " client=" + printable(client) + " reason=" + reason);
    };
    if (req.method != "GET") {
        res.set_header("Allow", "GET");
        refuse(405, "method not allowed");
        return;
    }
    if (!limiter.allow(client, a.config.keyPartRequestsPerMinute, QDateTime::currentMSecsSinceEpoch())) {
        metrics.countKeyPartRefused(true);
        res.set_header("Retry-After", "60");
        refuse(429, "too many key-part requests from this address");
        return;
    }
    const std::string given = req.get_header_value("Authorization");
    if (!req.has_header("Authorization")
        || !crypto::constantTimeEquals(QByteArrayView(given.data(), qsizetype(given.size())), a.secrets.authorization.bytes())) {
        metrics.countKeyPartRefused(false);
        refuse(401, "wrong or missing Authorization");
        return;
    }
    QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("sk"), QString::fromUtf8(a.secrets.serverKeyPart.bytes())}})
                          .toJson(QJsonDocument::Compact);
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.constData(), size_t(body.size()), "application/json; charset=utf-8");
    body.fill('\0');
    metrics.countKeyPartServed();
}

GateServer::GateServer(GateConfig config, GateSecrets secrets)
    : d(std::make_unique<Impl>(std::move(config), std::move(secrets)))
{
}

GateServer::~GateServer() = default;

int GateServer::bind()
{
    if (d->listenPort == 0)
        return d->server.bind_to_any_port(d->listenHost);
    return d->server.bind_to_port(d->listenHost, d->listenPort) ? d->listenPort : -1;
}

bool GateServer::run()
{
    return d->server.listen_after_bind();
}

bool GateServer::isRunning() const
{
    return d->server.is_running();
}

void GateServer::stop()
{
    d->server.stop();
}

void GateServer::reload(GateConfig config, GateSecrets secrets)
{
    auto next = std::make_shared<const Active>(Active{std::move(config), std::move(secrets)});
    {
        const std::lock_guard lock(d->activeMutex);
        d->active.swap(next);
    }
    d->metrics.countReload(true);
}

void GateServer::countFailedReload()
{
    d->metrics.countReload(false);
}

} // namespace lumivane::gate
