#include "security/security_util.h"

#include "config/env.h"
#include "core/crypto.h"
#include "core/diagnostic_log.h"
#include "core/error.h"

#include <QDateTime>
#include <QUrl>

#include <exception>

namespace lumivane {
namespace {

struct State {
    std::optional<Secret> appKeyPart;
    std::optional<Secret> sessionKey;
    SecurityUtil::Clock clock;
};

State &state()
{
    static State s;
    return s;
}

std::int64_t now()
{
    const auto &clock = state().clock;
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

} // namespace

Secret SecurityUtil::logout(const Endpoint &endpoint)
{
    try {
        const auto apk = Env::readInteger(QStringLiteral("A_P_K"));
        state().appKeyPart = apk ? Secret::decimal(*apk) : Secret(QByteArrayLiteral("null"));
        const QString address = Env::readText(QStringLiteral("LOGOUT_ENDPOINT")).value_or(QStringLiteral("null"));
        return fetchKeyPart({address, endpoint.authorization, endpoint.timeoutMs});
    } catch (const std::exception &error) {
        throw Error(QStringLiteral("Error fetching sk part: ") + QString::fromUtf8(error.what()));
    }
}

void SecurityUtil::initializeSessionKey(const Endpoint &endpoint)
{
    const Secret serverPart = logout(endpoint);
    state().sessionKey = Secret::concat(state().appKeyPart->view(), serverPart.view());
}

QString SecurityUtil::generateHmac(const QString &message)
{
    const auto &key = state().sessionKey;
    if (!key)
        throw Error(QStringLiteral("Session key is not initialized."));
    try {
        const QByteArray mac = crypto::hmacSha256(key->bytes(), message.toUtf8());
        QString token = QString::fromLatin1(mac.toBase64());
        token.remove(QLatin1Char('\n'));
        token.remove(QLatin1Char('\r'));
        return token;
    } catch (const std::exception &error) {
        throw Error(QStringLiteral("Error generating HMAC: ") + QString::fromUtf8(error.what()));
    }
}

QString SecurityUtil::generateSecureUrl(const QString &address)
{
    const QString timestamp = QString::number(now());
    const QString token = generateHmac(timestamp);
    // The signature goes into the query, before any fragment: appended to a
    // fragment it would never reach the service, and re-signing would loop.
    const qsizetype hash = address.indexOf(QLatin1Char('#'));
    const QString beforeFragment = hash >= 0 ? address.left(hash) : address;
    const QString fragment = hash >= 0 ? address.mid(hash) : QString();
    const QString separator = beforeFragment.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?");
    const QString result = beforeFragment + separator + QStringLiteral("token=")
        + QString::fromLatin1(QUrl::toPercentEncoding(token)) + QStringLiteral("&timestamp=") + timestamp + fragment;
    DiagnosticLog::write(QStringLiteral("Encoded URL: ") + result);
    return result;
}

QString SecurityUtil::extractBaseUrlBeforeToken(const QString &address)
{
    const qsizetype at = address.indexOf(QLatin1String("token="));
    if (at >= 0)
        return address.left(at);
    DiagnosticLog::write(QStringLiteral("extractBase Url ") + address);
    return address;
}

bool SecurityUtil::hasSessionKey()
{
    return state().sessionKey.has_value();
}

void SecurityUtil::setSessionKey(std::optional<Secret> key)
{
    state().sessionKey = std::move(key);
}

void SecurityUtil::setClock(Clock clock)
{
    state().clock = std::move(clock);
}

} // namespace lumivane
