#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

// Shared by the fuzz targets and fuzz_seeds, so seeds match what the targets expect.
namespace lumivane::fuzz {

// The pass phrase of most shared test vectors, so those containers reach the
// successful path too. A test value, never a deployment's.
inline constexpr std::string_view kPassphrase = "Lumi-Vane#2026!";

// Holds a byte that no UTF-8 text has, so finding it in a log line can only mean
// the key itself was written there.
inline constexpr std::string_view kSessionKey = "\xff" "fuzz-session-key";

inline constexpr std::int64_t kNow = 1765800000000;

// Input text: UTF-8 (invalid sequences become U+FFFD) or raw UTF-16, which also
// yields unpaired surrogates.
inline QString textFrom(const std::uint8_t *data, std::size_t size, bool utf16)
{
    if (utf16) {
        QString text(qsizetype(size / 2), Qt::Uninitialized);
        if (!text.isEmpty())
            std::memcpy(text.data(), data, size / 2 * 2); // copied, as the input may be misaligned
        return text;
    }
    return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
}

} // namespace lumivane::fuzz

// Stops the run on a broken invariant; libFuzzer keeps the input as a finding.
#define FUZZ_CHECK(condition)                                                                           \
    do {                                                                                                \
        if (!(condition)) {                                                                             \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition);     \
            __builtin_trap();                                                                           \
        }                                                                                               \
    } while (0)
