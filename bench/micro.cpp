// Micro-benchmarks of the work the application does without the browser:
// reading the configuration, signing an address and deciding a navigation.
// Console lines go to a sink that drops them, so only the work is timed.

#include "config/env_encryption.h"
#include "config/env_parser.h"
#include "core/crypto.h"
#include "core/diagnostic_log.h"
#include "policy/navigation_policy.h"
#include "security/security_util.h"
#include "security/url_signer.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>
#include <QUrl>

using namespace lumivane;

namespace {

const ServiceDomains kDomains{QStringLiteral("app.localhost"), QStringLiteral("video.localhost"),
                              QStringLiteral("podcasts.localhost"), {}, QUrl(QStringLiteral("http://app.localhost:8080/"))};

// A fresh key of the application's shape: ten digits + 64 hex digits.
UrlSigner freshSigner()
{
    return UrlSigner(Secret(QByteArray("4815162342") + crypto::randomBytes(32).toHex()));
}

QString twentyLines()
{
    QString text = QStringLiteral("# sealed with lumivane-config\n"
                                  "WEB_URL=https://app.example.com/home\n"
                                  "A_P_K=4815162342\n"
                                  "LOGOUT_ENDPOINT=https://app.example.com/key-part\n");
    const char *values[] = {"42", "-7", "3.25", "1e9", "true", "false", "plain text", "0x1F", "\"quoted\"", "  padded  "};
    for (int i = 0; text.count(QLatin1Char('\n')) < 20; ++i)
        text += QStringLiteral("SETTING_%1=%2\n").arg(i).arg(QLatin1String(values[i % 10]));
    return text;
}

void BM_EnvParser20Lines(benchmark::State &state)
{
    const QString text = twentyLines();
    for (auto _ : state) {
        ConfigMap map = EnvParser(text).output();
        benchmark::DoNotOptimize(map);
    }
}
BENCHMARK(BM_EnvParser20Lines);

void BM_EnvDecrypt1KiB(benchmark::State &state)
{
    const Secret passphrase(crypto::randomBytes(32).toHex());
    const EnvEncryption encryption(passphrase);
    QByteArray plain = twentyLines().toUtf8();
    while (plain.size() < 1024)
        plain += "PADDING=" + QByteArray(40, 'x') + '\n';
    plain.truncate(1024);
    const QByteArray container = encryption.encrypt(plain);
    for (auto _ : state) {
        Secret text = encryption.decrypt(container);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(state.iterations() * plain.size());
}
BENCHMARK(BM_EnvDecrypt1KiB);

void BM_HmacSha256(benchmark::State &state)
{
    const QByteArray key = QByteArray("4815162342") + crypto::randomBytes(32).toHex();
    const QByteArray message = "1734230000000";
    for (auto _ : state) {
        QByteArray mac = crypto::hmacSha256(key, message);
        benchmark::DoNotOptimize(mac);
    }
}
BENCHMARK(BM_HmacSha256);

void BM_GenerateSecureUrl(benchmark::State &state)
{
    DiagnosticLog::Capture quiet([](const QString &) {});
    const UrlSigner signer = freshSigner();
    const QString address = QStringLiteral("http://app.localhost:8080/p.html");
    for (auto _ : state) {
        QString url = signer.generateSecureUrl(address);
        benchmark::DoNotOptimize(url);
    }
}
BENCHMARK(BM_GenerateSecureUrl);

void decide(benchmark::State &state, const QString &address, NavigationOutcome::Effect expected)
{
    DiagnosticLog::Capture quiet([](const QString &) {});
    const UrlSigner signer = freshSigner();
    const NavigationRequest request{address, std::nullopt, false, true};
    const auto canLaunch = [](const QUrl &) { return true; };
    const auto sign = [&](const QString &base) { return signer.generateSecureUrl(base); };
    if (decideNavigation(request, kDomains, canLaunch, sign).effect != expected) {
        state.SkipWithError("unexpected decision");
        return;
    }
    for (auto _ : state) {
        NavigationOutcome outcome = decideNavigation(request, kDomains, canLaunch, sign);
        benchmark::DoNotOptimize(outcome);
    }
}

// A main-frame navigation to an unsigned service page: refused and re-signed.
void BM_DecideUnsignedService(benchmark::State &state)
{
    decide(state, QStringLiteral("http://app.localhost:8080/p.html"), NavigationOutcome::Effect::LoadSigned);
}
BENCHMARK(BM_DecideUnsignedService);

// A main-frame navigation to another site: handed to the desktop.
void BM_DecideOtherSite(benchmark::State &state)
{
    decide(state, QStringLiteral("http://other.localhost:8080/x.html"), NavigationOutcome::Effect::LaunchExternal);
}
BENCHMARK(BM_DecideOtherSite);

} // namespace

BENCHMARK_MAIN();
