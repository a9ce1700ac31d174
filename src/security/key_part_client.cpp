#include "security/key_part_client.h"

#include "core/error.h"
#include "core/secret_json.h"
#include "core/wipe.h"

#include <QEventLoop>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QSslError>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

namespace lumivane {
namespace {

QByteArray charsetOf(const QByteArray &contentType)
{
    for (const QByteArray &param : contentType.split(';')) {
        const qsizetype eq = param.indexOf('=');
        if (eq < 0 || param.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray value = param.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return QByteArrayLiteral("ISO-8859-1");
}

// The body as UTF-8 for the JSON reader; the decoded text in between is wiped.
QByteArray decodeBody(const QByteArray &contentType, const QByteArray &body)
{
    const QByteArray charset = charsetOf(contentType);
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid())
        throw Error(QStringLiteral("unsupported charset \"%1\"").arg(QString::fromLatin1(charset)));
    QString text = decoder.decode(body);
    const bool broken = decoder.hasError();
    QByteArray utf8 = broken ? QByteArray() : text.toUtf8();
    wipe(text);
    if (broken)
        throw Error(QStringLiteral("the body is not valid %1").arg(QString::fromLatin1(charset)));
    return utf8;
}

QString statusText(int status)
{
    static const QHash<int, const char *> phrases{
        {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {307, "Temporary Redirect"},
        {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {429, "Too Many Requests"}, {500, "Internal Server Error"},
        {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
    const char *phrase = phrases.value(status);
    return phrase ? QStringLiteral("HTTP %1 %2").arg(status).arg(QLatin1String(phrase)) : QStringLiteral("HTTP %1").arg(status);
}

QString durationText(int ms)
{
    if (ms < 1000)
        return QStringLiteral("%1 ms").arg(ms);
    if (ms % 1000 == 0)
        return ms == 1000 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(ms / 1000);
    return QStringLiteral("%1 seconds").arg(ms / 1000.0, 0, 'f', 1);
}

// The body held no key part: whatever answered there (a web page, another
// application) is not the key-part endpoint.
[[noreturn]] void badAnswer(const QString &message)
{
    throw KeyPartError(message, {KeyPartProblem::Kind::NotKeyPart, QStringLiteral("the answer is not a key part (%1)").arg(message)});
}

} // namespace

KeyPartProblem problemOfStatus(int status)
{
    using Kind = KeyPartProblem::Kind;
    const QString code = statusText(status);
    if (status == 401 || status == 403)
        return {Kind::Refused, QStringLiteral("the service did not accept this installation's authorization (%1)").arg(code)};
    if (status == 404 || status == 405 || status == 410)
        return {Kind::NotKeyPart, QStringLiteral("there is no key part at this address (%1)").arg(code)};
    if (status >= 300 && status < 400)
        return {Kind::ServiceFault,
                QStringLiteral("the service sent the request on to another address (%1), which is not followed").arg(code)};
    if (status == 503)
        return {Kind::ServiceFault, QStringLiteral("the service is unavailable at the moment (%1)").arg(code)};
    if (status == 502 || status == 504)
        return {Kind::ServiceFault, QStringLiteral("a gateway in front of the service got no answer from it (%1)").arg(code)};
    if (status >= 500)
        return {Kind::ServiceFault, QStringLiteral("the service had an internal error (%1)").arg(code)};
    return {Kind::ServiceFault, QStringLiteral("the service answered %1 instead of a key part").arg(code)};
}

KeyPartProblem problemOfCertificate(int error, const QString &host)
{
    using Kind = KeyPartProblem::Kind;
    switch (error) {
    case QSslError::CertificateExpired:
    case QSslError::CertificateNotYetValid:
        return {Kind::Untrusted, QStringLiteral("the certificate of %1 has expired or is not valid yet").arg(host)};
    case QSslError::HostNameMismatch:
        return {Kind::Untrusted, QStringLiteral("the certificate %1 presented is made out for another name").arg(host)};
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
        return {Kind::Untrusted,
                QStringLiteral("the certificate of %1 comes from an authority this computer does not trust").arg(host)};
    default:
        return {Kind::Untrusted,
                QStringLiteral("the secure connection to %1 could not be verified (its certificate is not trusted here)").arg(host)};
    }
}

KeyPartProblem problemOfNoAnswer(int error, const QString &host, int port, bool timedOut, int timeoutMs)
{
    using Kind = KeyPartProblem::Kind;
    const QString where = port > 0 ? QStringLiteral("%1:%2").arg(host).arg(port) : host;
    if (timedOut || error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        return {Kind::NoAnswer, QStringLiteral("%1 did not answer within %2").arg(where, durationText(timeoutMs))};
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return {Kind::NoAnswer, QStringLiteral("%1 refused the connection (nothing is listening there)").arg(where)};
    case QNetworkReply::HostNotFoundError:
        return {Kind::NoAnswer, QStringLiteral("the name %1 could not be found").arg(host)};
    case QNetworkReply::RemoteHostClosedError:
        return {Kind::NoAnswer, QStringLiteral("%1 closed the connection before its answer was complete").arg(where)};
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::InsecureRedirectError:
        return {Kind::Untrusted,
                QStringLiteral("the secure connection to %1 could not be verified (its certificate is not trusted here)").arg(where)};
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return {Kind::NoAnswer, QStringLiteral("the network proxy did not pass the request on to %1").arg(where)};
    default:
        return {Kind::NoAnswer, QStringLiteral("the connection to %1 failed").arg(where)};
    }
}

Secret keyPartFromResponse(int status, const QByteArray &contentType, const QByteArray &body)
{
    if (status != 200)
        throw KeyPartError(QStringLiteral("Failed: %1").arg(status), problemOfStatus(status));
    QByteArray json;
    try {
        json = decodeBody(contentType, body);
    } catch (const Error &error) {
        badAnswer(error.message());
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    wipe(json);
    if (parseError.error != QJsonParseError::NoError)
        badAnswer(QStringLiteral("the answer is not JSON: %1 at offset %2").arg(parseError.errorString()).arg(parseError.offset));
    if (!document.isObject())
        badAnswer(QStringLiteral("the answer is not a JSON object"));
    const QJsonValue sk = document.object().value(QLatin1String("sk"));
    if (sk.isUndefined())
        badAnswer(QStringLiteral("the answer has no member \"sk\""));
    if (!sk.isString())
        badAnswer(QStringLiteral("the member \"sk\" is not text"));
    return secretFromJson(sk, Trim::WhiteSpace);
}

Secret fetchKeyPart(const KeyPartRequest &request)
{
    const QUrl url(request.endpoint, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw KeyPartError(QStringLiteral("invalid key-part address \"%1\"").arg(request.endpoint),
                           {KeyPartProblem::Kind::BadAddress,
                            QStringLiteral("the installation's key-part address is missing or not an address")});

    QNetworkRequest httpRequest(url);
    httpRequest.setRawHeader("Authorization", request.authorization.bytes().toByteArray());
    httpRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    httpRequest.setTransferTimeout(request.timeoutMs);

    QNetworkAccessManager manager;
    manager.setCookieJar(nullptr);
    if (request.askProxyPassword) {
        QObject::connect(&manager, &QNetworkAccessManager::proxyAuthenticationRequired, &manager,
                         [&request](const QNetworkProxy &proxy, QAuthenticator *authenticator) {
                             request.askProxyPassword(proxy.hostName(), authenticator->realm(), authenticator);
                         });
    }
    QNetworkReply *reply = manager.get(httpRequest);
    // Room for the largest answer allowed, taken once: appends never
    // reallocate, so no stale copy of the key part is left in freed memory.
    QByteArray body(qsizetype(kMaxKeyPartBody), Qt::Uninitialized);
    qsizetype received = 0;
    bool tooLarge = false;
    const auto take = [&] {
        const qint64 available = reply->bytesAvailable();
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > kMaxKeyPartBody
            || received + available > kMaxKeyPartBody) {
            tooLarge = true;
            reply->abort();
            return;
        }
        const qint64 got = reply->read(body.data() + received, available);
        if (got > 0)
            received += qsizetype(got);
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    // The transfer time-out only notices silence; a server that trickles a
    // byte at a time would hold start-up for ever without an overall limit.
    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, [&] {
        timedOut = true;
        reply->abort();
    });
    deadline.start(request.timeoutMs);
    QEventLoop loop;
    // The first certificate problem names what to tell the user; the reply fails on it.
    int certificateError = QSslError::NoError;
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [&certificateError](const QList<QSslError> &errors) {
        if (!errors.isEmpty() && certificateError == QSslError::NoError)
            certificateError = errors.first().error();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // User input is answered meanwhile: the start-up splash's Quit ends the wait.
    if (!reply->isFinished())
        loop.exec();
    deadline.stop();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorString = reply->errorString();
    const QByteArray contentType = reply->rawHeader("Content-Type");
    if (!tooLarge && !timedOut && reply->bytesAvailable() > 0)
        take();
    reply->deleteLater();
    body.truncate(received); // shrinking keeps the block

    try {
        if (tooLarge)
            badAnswer(QStringLiteral("the answer is larger than 1 MiB"));
        const bool silent = timedOut || (status == 0 && error == QNetworkReply::OperationCanceledError);
        if (silent)
            throw KeyPartError(QStringLiteral("no answer within %1 ms").arg(request.timeoutMs),
                               problemOfNoAnswer(error, url.host(), url.port(), true, request.timeoutMs));
        if (status == 0 && error == QNetworkReply::SslHandshakeFailedError && certificateError != QSslError::NoError)
            throw KeyPartError(errorString, problemOfCertificate(certificateError, url.host()));
        if (status == 0)
            throw KeyPartError(errorString, problemOfNoAnswer(error, url.host(), url.port(), false, request.timeoutMs));
        // A 200 whose body broke off must not be parsed as if it were whole.
        if (status == 200 && error != QNetworkReply::NoError)
            throw KeyPartError(errorString, {KeyPartProblem::Kind::NoAnswer,
                                             QStringLiteral("the answer from %1 broke off").arg(url.host())});
        Secret part = keyPartFromResponse(status, contentType, body);
        wipe(body);
        return part;
    } catch (const KeyPartError &error) {
        wipe(body);
        if (error.problem().kind != KeyPartProblem::Kind::NotKeyPart)
            throw;
        // The address is what the deployer has to check; what it carries after the path stays out.
        KeyPartProblem problem = error.problem();
        problem.address = url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
        throw KeyPartError(error.message(), problem);
    } catch (...) {
        wipe(body);
        throw;
    }
}

} // namespace lumivane
