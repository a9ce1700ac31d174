#include "security/key_part_client.h"

#include "core/error.h"
#include "core/secret_json.h"
#include "core/wipe.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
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

} // namespace

Secret keyPartFromResponse(int status, const QByteArray &contentType, const QByteArray &body)
{
    if (status != 200)
        throw Error(QStringLiteral("Failed: %1").arg(status));
    QByteArray json = decodeBody(contentType, body);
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
    return secretFromJson(sk, Trim::WhiteSpace);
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
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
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
            throw Error(QStringLiteral("the answer is larger than 1 MiB"));
        if (timedOut || (status == 0 && error == QNetworkReply::OperationCanceledError))
            throw Error(QStringLiteral("no answer within %1 ms").arg(request.timeoutMs));
        // A 200 whose body broke off must not be parsed as if it were whole.
        if (status == 0 || (status == 200 && error != QNetworkReply::NoError))
            throw Error(errorString);
        Secret part = keyPartFromResponse(status, contentType, body);
        wipe(body);
        return part;
    } catch (...) {
        wipe(body);
        throw;
    }
}

} // namespace lumivane
