// Decrypting under a fixed pass phrase gives strict UTF-8 or raises
// lumivane::Error; nothing else.
#include "config/env_encryption.h"
#include "core/error.h"
#include "fuzz_support.h"

#include <exception>

using namespace lumivane;

namespace {

// Decodes code point by code point, unlike the table-driven check under test.
bool isStrictUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t point = 0;
        char32_t smallest = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if ((lead & 0xE0) == 0xC0) {
            extra = 1, point = lead & 0x1F, smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, point = lead & 0x0F, smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, point = lead & 0x07, smallest = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i <= std::size_t(extra))
            return false;
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            point = point << 6 | (next & 0x3F);
        }
        if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += std::size_t(extra) + 1;
    }
    return true;
}

const EnvEncryption &encryption()
{
    static const EnvEncryption instance{Secret(fuzz::kPassphrase)};
    return instance;
}

// Runs `step`; a lumivane::Error is the one allowed failure. Returns whether it succeeded.
template <typename Step>
bool allowingError(Step step)
{
    try {
        step();
        return true;
    } catch (const Error &) {
        return false;
    } catch (const std::exception &other) {
        std::fprintf(stderr, "unexpected exception: %s\n", other.what());
        __builtin_trap();
    } catch (...) {
        std::fprintf(stderr, "unexpected exception of unknown type\n");
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView input(data, qsizetype(size));

    // The input as a container.
    allowingError([&] {
        const Secret plain = encryption().decrypt(input);
        FUZZ_CHECK(isStrictUtf8(plain.view()));
    });

    // The input as a plaintext: a sealed container opens exactly when the text is
    // strict UTF-8, and then to the same bytes. Forged tags never pass, so this is
    // how arbitrary bytes reach the UTF-8 check.
    const QByteArray sealed = encryption().encrypt(input);
    Secret opened;
    const bool ok = allowingError([&] { opened = encryption().decrypt(sealed); });
    FUZZ_CHECK(ok == isStrictUtf8(std::string_view(input.data(), size)));
    FUZZ_CHECK(!ok || opened.view() == std::string_view(input.data(), size));
    return 0;
}
