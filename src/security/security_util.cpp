/*
 * Keeps one process-wide app key part and URL signer, and builds that signer from two key halves.
 * initializeSessionKey() has to run before anything is signed: through logout() it stores the
 * local half and fetches the server's, then joins them. Until then the signer has no key and
 * signing raises an error.
 */
#include "security/security_util.h"

#include "config/env.h"
#include "core/error.h"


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

} // namespace

Secret SecurityUtil::logout(const Endpoint &endpoint)
{
    try {
        const auto apk = Env::readInteger(QStringLiteral("A_P_K"));
        // An unset A_P_K does not fail here: the text null takes its place in the key.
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
    // logout() must come first, as it fills the appKeyPart read below; if it throws, the former
    // signer stays in place.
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
    return lumivane::extractBaseUrlBeforeToken(address);
}

} // namespace lumivane
