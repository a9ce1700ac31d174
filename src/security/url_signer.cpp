/*
 * Signs addresses with a timestamp and its HMAC, and takes such a signature off again.
 * generateSecureUrl() reads the clock, has generateHmac() sign that time and adds both as query
 * items; extractBaseUrlBeforeToken() removes them, so an address can be signed afresh without
 * piling up old items. Signing needs a session key, while removal needs neither key nor clock.
 */
#include "security/url_signer.h"

#include "core/crypto.h"
#include "core/diagnostic_log.h"
#include "core/error.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>

#include <exception>

namespace lumivane {
namespace {

// Names are compared after percent-decoding and by exact case, so %74oken=x counts and Token=x
// does not. Without an equals sign indexOf gives -1 and left(-1) is the whole item, so a bare
// token counts too.
bool isSignatureItem(QStringView item)
{
    const qsizetype equals = item.indexOf(QLatin1Char('='));
    const QString name = QUrl::fromPercentEncoding(item.left(equals).toUtf8());
    return name == QLatin1String("token") || name == QLatin1String("timestamp");
}

} // namespace

UrlSigner::UrlSigner(std::optional<Secret> sessionKey, Clock clock)
    : m_sessionKey(std::move(sessionKey)), m_clock(std::move(clock))
{
}

std::int64_t UrlSigner::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

QString UrlSigner::generateHmac(const QString &message) const
{
    // Checked outside the try, so this message reaches the caller without the HMAC prefix.
    if (!m_sessionKey)
        throw Error(QStringLiteral("Session key is not initialized."));
    try {
        const QByteArray mac = crypto::hmacSha256(m_sessionKey->bytes(), message.toUtf8());
        QString token = QString::fromLatin1(mac.toBase64());
        token.remove(QLatin1Char('\n'));
        token.remove(QLatin1Char('\r'));
        return token;
    } catch (const std::exception &error) {
        throw Error(QStringLiteral("Error generating HMAC: ") + QString::fromUtf8(error.what()));
    }
}

QString UrlSigner::generateSecureUrl(const QString &address) const
{
    // Read once, so that the time that is signed and the time that is sent are the same text.
    const QString timestamp = QString::number(now());
    const QString token = generateHmac(timestamp);
    // The signature goes into the query, before any fragment: appended to a
    // fragment it would never reach the service, and re-signing would loop.
    const qsizetype hash = address.indexOf(QLatin1Char('#'));
    const QString beforeFragment = hash >= 0 ? address.left(hash) : address;
    const QString fragment = hash >= 0 ? address.mid(hash) : QString();
    const QString separator = beforeFragment.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?");
    // Base64 can hold + and =, which are encoded because a query may read + as a space. At time 5,
    // /a?x=1#top becomes /a?x=1&token=...&timestamp=5#top.
    const QString result = beforeFragment + separator + QStringLiteral("token=")
        + QString::fromLatin1(QUrl::toPercentEncoding(token)) + QStringLiteral("&timestamp=") + timestamp + fragment;
    DiagnosticLog::write(QStringLiteral("Encoded URL: ") + result);
    return result;
}

QString extractBaseUrlBeforeToken(const QString &address)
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
        // Kept items stay undecoded, empty ones included: /p?a=1&token=x&&b=2#s gives
        // /p?a=1&&b=2#s.
        for (const QStringView item : beforeFragment.mid(question + 1).split(QLatin1Char('&'))) {
            if (isSignatureItem(item))
                cut = true;
            else
                kept << item.toString();
        }
        if (cut) {
            QString base = beforeFragment.left(question).toString();
            // With nothing kept the question mark goes too: /p?token=x&timestamp=5 gives /p.
            if (!kept.isEmpty())
                base += QLatin1Char('?') + kept.join(QLatin1Char('&'));
            return base + fragment.toString();
        }
    }
    DiagnosticLog::write(QStringLiteral("extractBase Url ") + address);
    return address;
}

} // namespace lumivane
