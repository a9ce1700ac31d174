#include "security/security_util.h"

#include "config/env.h"
#include "core/diagnostic_log.h"
#include "core/error.h"

#include <QStringList>
#include <QUrl>

#include <exception>

namespace lumivane {
namespace {

struct State {
    std::optional<Secret> appKeyPart;
    UrlSigner signer;
};

State &state()
{
    static State s;
    return s;
}

bool isSignatureItem(QStringView item)
{
    const qsizetype equals = item.indexOf(QLatin1Char('='));
    const QString name = QUrl::fromPercentEncoding(item.left(equals).toUtf8());
    return name == QLatin1String("token") || name == QLatin1String("timestamp");
}

} // namespace

Secret SecurityUtil::logout(const Endpoint &endpoint)
{
    try {
        const auto apk = Env::readInteger(QStringLiteral("A_P_K"));
        state().appKeyPart = apk ? Secret::decimal(*apk) : Secret(QByteArrayLiteral("null"));
        const QString address = Env::readText(QStringLiteral("LOGOUT_ENDPOINT")).value_or(QStringLiteral("null"));
        return fetchKeyPart({address, endpoint.authorization, endpoint.timeoutMs, endpoint.askProxyPassword});
    } catch (const std::exception &error) {
        // The wrapped text for the console; the plain words travel along unchanged.
        const QString message = QStringLiteral("Error fetching sk part: ") + QString::fromUtf8(error.what());
        const auto *keyPart = dynamic_cast<const KeyPartError *>(&error);
        throw KeyPartError(message, keyPart ? keyPart->problem() : KeyPartProblem{});
    }
}

void SecurityUtil::initializeSessionKey(const Endpoint &endpoint)
{
    const Secret serverPart = logout(endpoint);
    state().signer = UrlSigner(Secret::concat(state().appKeyPart->view(), serverPart.view()));
}

const UrlSigner &SecurityUtil::signer()
{
    return state().signer;
}

QString SecurityUtil::generateHmac(const QString &message)
{
    return signer().generateHmac(message);
}

QString SecurityUtil::generateSecureUrl(const QString &address)
{
    return signer().generateSecureUrl(address);
}

QString SecurityUtil::extractBaseUrlBeforeToken(const QString &address)
{
    // Only the two items of an old signature go: "csrftoken=..." and the rest
    // of the query, the path and the fragment stay exactly as they were.
    const qsizetype hash = address.indexOf(QLatin1Char('#'));
    const QStringView beforeFragment = QStringView(address).left(hash >= 0 ? hash : address.size());
    const QStringView fragment = QStringView(address).mid(beforeFragment.size());
    const qsizetype question = beforeFragment.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        QStringList kept;
        bool cut = false;
        for (const QStringView item : beforeFragment.mid(question + 1).split(QLatin1Char('&'))) {
            if (isSignatureItem(item))
                cut = true;
            else
                kept << item.toString();
        }
        if (cut) {
            QString base = beforeFragment.left(question).toString();
            if (!kept.isEmpty())
                base += QLatin1Char('?') + kept.join(QLatin1Char('&'));
            return base + fragment.toString();
        }
    }
    DiagnosticLog::write(QStringLiteral("extractBase Url ") + address);
    return address;
}

} // namespace lumivane
