// The address and token parsing behind lumivane-gate's /verify, over
// arbitrary X-Original-URI values.
//
// Input: the header value as the proxy would send it.
#include "core/base64.h"
#include "core/crypto.h"
#include "gate/original_request.h"
#include "gate/verify_decision.h"
#include "fuzz_support.h"

#include <cctype>

using namespace lumivane;

namespace {

constexpr qint64 kWindowMs = 300'000;

int count(const gate::OriginalRequest &request, QByteArrayView name)
{
    int n = 0;
    for (const auto &item : request.query)
        n += item.first == name;
    return n;
}

QByteArray value(const gate::OriginalRequest &request, QByteArrayView name)
{
    for (const auto &item : request.query) {
        if (item.first == name)
            return item.second;
    }
    return {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView uri(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<gate::OriginalRequest> request = gate::parseOriginalUri(uri);
    if (request) {
        FUZZ_CHECK(request->path.startsWith('/'));
        FUZZ_CHECK(!request->path.contains('?') && !request->path.contains('#'));
        for (char c : request->path)
            FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    }

    gate::VerifyPolicy policy;
    policy.unsignedPages = {{"/login", "login", {}}};
    const gate::VerifyOutcome outcome = gate::decideVerify(uri, policy, QByteArrayView(fuzz::kSessionKey), fuzz::kNow);
    FUZZ_CHECK(outcome.allowed == outcome.reason.isEmpty());
    FUZZ_CHECK(*outcome.code != '\0');
    // A refusal's reason goes into logs and a header: one printable line, no key.
    for (QChar c : outcome.reason)
        FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() < 0x7f);
    if (!request) {
        FUZZ_CHECK(!outcome.allowed);
        return 0;
    }
    FUZZ_CHECK(outcome.path == request->path);
    if (!outcome.allowed)
        return 0;

    if (std::string_view(outcome.code) == "unsigned_action") {
        // The listed page, "action" once and literally, with the listed value literally.
        FUZZ_CHECK(request->path == "/login" && !uri.contains('#'));
        FUZZ_CHECK(count(*request, "action") == 1 && value(*request, "action") == "login");
        FUZZ_CHECK(uri.contains("action=login"));
        // Read alike by every backend: few items, plain names, none twice.
        FUZZ_CHECK(request->rawQuery.count('&') < gate::kMaxExemptQueryItems);
        QList<QByteArray> names;
        for (const QByteArray &item : request->rawQuery.split('&')) {
            if (item.isEmpty())
                continue;
            const QByteArray name = item.left(item.indexOf('=') < 0 ? item.size() : item.indexOf('='));
            FUZZ_CHECK(!name.isEmpty());
            for (char c : name)
                FUZZ_CHECK(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.');
            const QByteArray folded = name.toLower().replace('.', '_');
            FUZZ_CHECK(!names.contains(folded));
            names.append(folded);
            FUZZ_CHECK(!item.contains(';') && !item.contains(' '));
        }
        return 0;
    }
    // Let through on a token: exactly one of each, in the window, and the MAC
    // of that very timestamp under the key.
    FUZZ_CHECK(std::string_view(outcome.code) == "accepted");
    FUZZ_CHECK(count(*request, "token") == 1 && count(*request, "timestamp") == 1);
    const QByteArray stamp = value(*request, "timestamp");
    bool ok = false;
    const qint64 ms = stamp.toLongLong(&ok);
    FUZZ_CHECK(ok && ms >= fuzz::kNow - kWindowMs && ms <= fuzz::kNow + policy.maxSkewMs);
    const auto mac = decodeBase64Strict(value(*request, "token"));
    FUZZ_CHECK(mac && *mac == crypto::hmacSha256(QByteArrayView(fuzz::kSessionKey), stamp));
    return 0;
}
