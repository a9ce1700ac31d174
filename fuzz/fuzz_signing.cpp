// Cutting an old signature off an address and signing it, over arbitrary text.
//
// Input: one byte choosing the clock reading (and, bit 7, raw UTF-16 text),
// then the address.
#include "core/base64.h"
#include "core/crypto.h"
#include "core/diagnostic_log.h"
#include "security/security_util.h"
#include "fuzz_support.h"

#include <QRegularExpression>
#include <QUrl>

#include <limits>

using namespace lumivane;

namespace {

constexpr std::int64_t kClockReadings[] = {
    fuzz::kNow, 0, 1, -1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
};
std::int64_t g_now = fuzz::kNow;

void checkCut(const QString &address)
{
    static const QLatin1String marker("token=");
    const QString cut = SecurityUtil::extractBaseUrlBeforeToken(address);
    FUZZ_CHECK(address.startsWith(cut));
    FUZZ_CHECK(!cut.contains(marker));
    // Nothing is cut, or the cut stops right at the first marker.
    FUZZ_CHECK(cut.size() == address.size() || QStringView(address).mid(cut.size()).startsWith(marker));
}

void checkSigned(const QString &address)
{
    static const QRegularExpression suffix(
        QStringLiteral("\\A([?&])token=([A-Za-z0-9%]+)&timestamp=(-?[0-9]+)\\z"));
    const QString result = SecurityUtil::generateSecureUrl(address);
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

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    SecurityUtil::setSessionKey(Secret(fuzz::kSessionKey));
    SecurityUtil::setClock([] { return g_now; });
    return 0;
}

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
