#pragma once

#include "core/error.h"
#include "core/secret.h"

#include <QByteArray>
#include <QString>
#include <functional>

class QAuthenticator;

namespace lumivane {

struct KeyPartRequest {
    QString endpoint;
    Secret authorization;
    int timeoutMs = 30000; // for the whole request, however slowly the answer arrives
    // Asked when the proxy wants a password (proxy host, realm); false: none given.
    std::function<bool(const QString &, const QString &, QAuthenticator *)> askProxyPassword = {};
};

// Answers larger than this are refused: a key part is a few dozen bytes.
constexpr qint64 kMaxKeyPartBody = 1024 * 1024;

// Why no key part could be had, in words for the person at the screen. Never
// anything secret: no header, no body, only the status, the host and what the
// connection did.
struct KeyPartProblem {
    enum class Kind {
        None,        // nothing went wrong, or nothing is known
        BadAddress,  // the configuration names no usable key-part address
        NoAnswer,    // refused, not found, timed out, broken off: the service did not answer
        Untrusted,   // the secure connection could not be verified
        Refused,     // the service answered 401 or 403: it does not accept this installation
        ServiceFault, // the service answered, but failed (5xx, a redirect, another status)
        NotKeyPart,  // something answered, but no key part is there (404, an HTML page): the address is wrong
        Unopened     // the configuration could not be opened with the deployment's pass phrase
    };
    KeyPartProblem() = default;
    KeyPartProblem(Kind kind, QString reason, QString address = {})
        : kind(kind), reason(std::move(reason)), address(std::move(address))
    {
    }

    Kind kind = Kind::None;
    QString reason;
    // For NotKeyPart: the address asked, without user name, query or fragment; else empty.
    QString address;

    bool serviceAnswered() const
    {
        return kind == Kind::Refused || kind == Kind::ServiceFault || kind == Kind::NotKeyPart;
    }
    // A new run (one key-part attempt each) can only help where the network or
    // the service may come back; a wrong deployment stays wrong.
    bool restartMayHelp() const
    {
        return kind == Kind::None || kind == Kind::NoAnswer || kind == Kind::Untrusted || kind == Kind::ServiceFault;
    }
};

// A failed key-part request: the message is the console's wording, the
// problem the same failure in plain words.
class KeyPartError : public Error {
public:
    KeyPartError(QString message, KeyPartProblem problem) : Error(std::move(message)), m_problem(std::move(problem)) {}
    const KeyPartProblem &problem() const { return m_problem; }

private:
    KeyPartProblem m_problem;
};

// The plain words for an HTTP status other than 200.
KeyPartProblem problemOfStatus(int status);
// The plain words for a certificate Qt Network refused (`error` is a
// QSslError::SslError) on `host`: expired, another name, unknown authority.
KeyPartProblem problemOfCertificate(int error, const QString &host);
// The plain words for a request that got no HTTP answer; `error` is a
// QNetworkReply::NetworkError, `timeoutMs` the limit that ran out when `timedOut`.
KeyPartProblem problemOfNoAnswer(int error, const QString &host, int port, bool timedOut, int timeoutMs);

// One GET to the key-part endpoint, waited for on a local event loop (the
// UI thread keeps serving events). Returns the trimmed "sk" text; raises
// KeyPartError on any failure, with no secret in its message. Redirects are only
// followed within the endpoint's origin, so `Authorization` never leaves it.
Secret fetchKeyPart(const KeyPartRequest &request);

// The part of the above that needs no network: status, Content-Type and body in,
// the trimmed "sk" text out; raises KeyPartError.
Secret keyPartFromResponse(int status, const QByteArray &contentType, const QByteArray &body);

} // namespace lumivane
