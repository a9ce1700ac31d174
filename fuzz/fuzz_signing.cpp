// Cutting an old signature off an address and signing it, over arbitrary text.
//
// Input: one byte choosing the clock reading (and, bit 7, raw UTF-16 text),
// then the address.
#include "core/base64.h"
#include "core/crypto.h"
#include "core/diagnostic_log.h"
#include "security/url_signer.h"
#include "fuzz_support.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <limits>

using namespace lumivane;

namespace {

constexpr std::int64_t kClockReadings[] = {
    fuzz::kNow, 0, 1, -1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
};
std::int64_t g_now = fuzz::kNow;
const UrlSigner g_signer(Secret(fuzz::kSessionKey), [] { return g_now; });

struct Parts {
    QString beforeQuery;
    QStringList items;
    QString fragment;
    bool hasQuery = false;
};

Parts partsOf(const QString &address)
{
    Parts parts;
    const qsizetype hash = address.indexOf(QLatin1Char('#'));
    const QString before = hash >= 0 ? address.left(hash) : address;
    parts.fragment = hash >= 0 ? address.mid(hash) : QString();
    const qsizetype question = before.indexOf(QLatin1Char('?'));
    parts.hasQuery = question >= 0;
    parts.beforeQuery = parts.hasQuery ? before.left(question) : before;
    if (parts.hasQuery)
        parts.items = before.mid(question + 1).split(QLatin1Char('&'));
    return parts;
}

bool isSignatureItem(const QString &item)
{
    const QString name = QUrl::fromPercentEncoding(item.section(QLatin1Char('='), 0, 0).toUtf8());
    return name == QLatin1String("token") || name == QLatin1String("timestamp");
}

void checkCut(const QString &address)
{
    const QString cut = extractBaseUrlBeforeToken(address);
    const Parts before = partsOf(address);
    const Parts after = partsOf(cut);
    // Only query items go, and only those of a signature; their order stays.
    FUZZ_CHECK(after.beforeQuery == before.beforeQuery && after.fragment == before.fragment);
    QStringList expected;
    for (const QString &item : before.items) {
        if (!isSignatureItem(item))
            expected << item;
    }
    if (expected.size() == before.items.size())
        FUZZ_CHECK(cut == address);
    else
        FUZZ_CHECK(after.items == expected || (expected.isEmpty() && !after.hasQuery));
}

void checkSigned(const QString &address)
{
    static const QRegularExpression suffix(
        QStringLiteral("\\A([?&])token=([A-Za-z0-9%]+)&timestamp=(-?[0-9]+)\\z"));
    const QString result = g_signer.generateSecureUrl(address);
    // The signature goes between the address and its fragment, if any.
    const qsizetype hash = address.indexOf(QLatin1Char('#'));
    const QString before = hash >= 0 ? address.left(hash) : address;
    const QString fragment = hash >= 0 ? address.mid(hash) : QString();
    FUZZ_CHECK(result.startsWith(before) && result.endsWith(fragment));
    const auto match = suffix.match(QStringView(result).mid(before.size(), result.size() - before.size() - fragment.size()));
    FUZZ_CHECK(match.hasMatch());
    FUZZ_CHECK(match.captured(1) == QLatin1String(before.contains(QLatin1Char('?')) ? "&" : "?"));
    const QString timestamp = match.captured(3);
    FUZZ_CHECK(timestamp == QString::number(g_now));

    const QString token = QUrl::fromPercentEncoding(match.captured(2).toLatin1());
    FUZZ_CHECK(token.size() == 44 && token.endsWith(QLatin1Char('=')) && !token.endsWith(QLatin1String("==")));
    const auto mac = decodeBase64Strict(token.toLatin1());
    FUZZ_CHECK(mac && *mac == crypto::hmacSha256(QByteArrayView(fuzz::kSessionKey), timestamp.toUtf8()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    g_now = kClockReadings[(data[0] & 0x7F) % std::size(kClockReadings)];
    const QString address = fuzz::textFrom(data + 1, size - 1, data[0] & 0x80);

    QStringList lines;
    DiagnosticLog::Capture capture([&](const QString &line) { lines << line; });
    checkCut(address);
    checkSigned(address);
    for (const QString &line : lines)
        FUZZ_CHECK(!line.toUtf8().contains(QByteArrayView(fuzz::kSessionKey)));
    return 0;
}
