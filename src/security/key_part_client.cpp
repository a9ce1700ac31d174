#include "security/key_part_client.h"

#include "core/error.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QUrl>

#include <openssl/crypto.h>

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

QString decodeBody(const QByteArray &contentType, const QByteArray &body)
{
    const QByteArray charset = charsetOf(contentType);
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid())
        throw Error(QStringLiteral("unsupported charset \"%1\"").arg(QString::fromLatin1(charset)));
    QString text = decoder.decode(body);
    if (decoder.hasError())
        throw Error(QStringLiteral("the body is not valid %1").arg(QString::fromLatin1(charset)));
    return text;
}

void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
}

} // namespace

Secret keyPartFromResponse(int status, const QByteArray &contentType, const QByteArray &body)
{
    if (status != 200)
        throw Error(QStringLiteral("Failed: %1").arg(status));
    QByteArray json = decodeBody(contentType, body).toUtf8();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    wipe(json);
    if (parseError.error != QJsonParseError::NoError)
        throw Error(QStringLiteral("the answer is not JSON: %1 at offset %2")
                        .arg(parseError.errorString())
                        .arg(parseError.offset));
    if (!document.isObject())
        throw Error(QStringLiteral("the answer is not a JSON object"));
    const QJsonValue sk = document.object().value(QLatin1String("sk"));
    if (sk.isUndefined())
        throw Error(QStringLiteral("the answer has no member \"sk\""));
    if (!sk.isString())
        throw Error(QStringLiteral("the member \"sk\" is not text"));
    QByteArray trimmed = sk.toString().trimmed().toUtf8();
    Secret part(trimmed);
    wipe(trimmed);
    return part;
}

Secret fetchKeyPart(const KeyPartRequest &request)
{
    const QUrl url(request.endpoint, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw Error(QStringLiteral("invalid key-part address \"%1\"").arg(request.endpoint));

    QNetworkRequest httpRequest(url);
    httpRequest.setRawHeader("Authorization", request.authorization.bytes().toByteArray());
    httpRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    httpRequest.setTransferTimeout(request.timeoutMs);

    QNetworkAccessManager manager;
    manager.setCookieJar(nullptr);
    QNetworkReply *reply = manager.get(httpRequest);
    bool tooLarge = false;
    QByteArray body;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > kMaxKeyPartBody
            || body.size() + reply->bytesAvailable() > kMaxKeyPartBody) {
            tooLarge = true;
            reply->abort();
            return;
        }
        body += reply->readAll();
    });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorString = reply->errorString();
    const QByteArray contentType = reply->rawHeader("Content-Type");
    if (!tooLarge)
        body += reply->readAll();
    reply->deleteLater();

    struct Wiper {
        QByteArray &bytes;
        ~Wiper() { wipe(bytes); }
    } wiper{body};

    if (tooLarge)
        throw Error(QStringLiteral("the answer is larger than 1 MiB"));
    if (status == 0 && error == QNetworkReply::OperationCanceledError)
        throw Error(QStringLiteral("no answer within %1 ms").arg(request.timeoutMs));
    // A 200 whose body broke off must not be parsed as if it were whole.
    if (status == 0 || (status == 200 && error != QNetworkReply::NoError))
        throw Error(errorString);
    return keyPartFromResponse(status, contentType, body);
}

} // namespace lumivane
