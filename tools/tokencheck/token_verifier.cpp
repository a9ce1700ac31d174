#include "tokencheck/token_verifier.h"

#include "core/base64.h"
#include "core/crypto.h"

#include <charconv>
#include <optional>

namespace lumivane::tokencheck {
namespace {

struct Lookup {
    int count = 0;
    QByteArray value;
};

Lookup find(const QList<QueryItem> &query, QByteArrayView name)
{
    Lookup found;
    for (const auto &[key, value] : query) {
        if (key != name)
            continue;
        if (found.count++ == 0)
            found.value = value;
    }
    return found;
}

TokenCheck refuse(const char *code, QString reason)
{
    return {false, code, std::move(reason)};
}

} // namespace

Secret sessionKeyFor(QByteArrayView appKeyPart, QByteArrayView serverKeyPart)
{
    // Trim as Qt does on the app side (Unicode white space), not just ASCII.
    const QByteArray trimmed = QString::fromUtf8(serverKeyPart).trimmed().toUtf8();
    return Secret::concat(std::string_view(appKeyPart.data(), size_t(appKeyPart.size())),
                          std::string_view(trimmed.constData(), size_t(trimmed.size())));
}

QByteArray expectedToken(QByteArrayView sessionKey, QByteArrayView timestampText)
{
    return crypto::hmacSha256(sessionKey, timestampText).toBase64();
}

TokenCheck verifyToken(const QList<QueryItem> &query, QByteArrayView sessionKey, qint64 nowMs, qint64 windowMs)
{
    const Lookup token = find(query, "token");
    const Lookup timestamp = find(query, "timestamp");
    if (token.value.isEmpty())
        return refuse("missing_token", QStringLiteral("missing token"));
    if (timestamp.value.isEmpty())
        return refuse("missing_timestamp", QStringLiteral("missing timestamp"));
    // Two values would leave it to the HTTP stack which one is checked and
    // which one the application reads.
    if (token.count > 1)
        return refuse("repeated_parameter", QStringLiteral("token given more than once"));
    if (timestamp.count > 1)
        return refuse("repeated_parameter", QStringLiteral("timestamp given more than once"));

    // Digits only: from_chars alone would also take a sign.
    for (char c : timestamp.value) {
        if (c < '0' || c > '9')
            return refuse("timestamp_not_a_number", QStringLiteral("timestamp not a number"));
    }
    qint64 stamp = 0;
    const char *first = timestamp.value.constData();
    const char *last = first + timestamp.value.size();
    const auto [end, error] = std::from_chars(first, last, stamp);
    // A number too large for 64 bits is far outside any window.
    if (error == std::errc::result_out_of_range)
        return refuse("timestamp_outside_window", QStringLiteral("timestamp outside the accepted window"));
    if (error != std::errc() || end != last)
        return refuse("timestamp_not_a_number", QStringLiteral("timestamp not a number"));
    // Both are non-negative here, so the differences cannot overflow.
    const bool tooOld = nowMs > stamp && nowMs - stamp > windowMs;
    const bool tooNew = stamp > nowMs && stamp - nowMs > windowMs;
    if (nowMs < 0 || tooOld || tooNew)
        return refuse("timestamp_outside_window", QStringLiteral("timestamp outside the accepted window"));

    // Strict decoding gives each MAC exactly one accepted text, so comparing
    // the decoded bytes is as strict as comparing the text.
    const std::optional<QByteArray> mac = decodeBase64Strict(token.value);
    if (!mac) {
        QString reason = QStringLiteral("token is not Base64 (standard alphabet, \"=\" padded)");
        if (token.value.contains(' '))
            reason += QStringLiteral("; a \"+\" sent without percent-encoding arrives as a space");
        return refuse("token_not_base64", reason);
    }
    const QByteArray expected = crypto::hmacSha256(sessionKey, timestamp.value);
    if (!crypto::constantTimeEquals(*mac, expected))
        return refuse("token_mismatch", QStringLiteral("token does not match"));
    return {true, "", {}};
}

} // namespace lumivane::tokencheck
