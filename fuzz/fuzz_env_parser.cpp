// The configuration parser over arbitrary text: it never crashes, and every key
// it reports reads back with the value and type it reported.
#include "config/env.h"
#include "config/env_parser.h"
#include "fuzz_support.h"

#include <QSet>

#include <cmath>

using namespace lumivane;

namespace {

// Hands the text to EnvReader as if it had been decrypted.
class PlainLoader : public EnvLoader<QByteArray> {
public:
    explicit PlainLoader(QByteArray text) { raw = std::move(text); }
    Secret data(const Secret &) const override { return Secret(QByteArrayView(raw)); }
};

// EnvReader parses the whole text again on every read, so only the first key
// goes through it: each more would cost two full parses per input.
constexpr std::size_t kReaderReads = 1;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const ConfigMap map = EnvParser(QString::fromUtf8(bytes)).output();

    EnvReader reader;
    reader.load(PlainLoader(bytes), Secret());
    FUZZ_CHECK(reader.isLoaded());

    QSet<QString> seen;
    for (std::size_t i = 0; i < map.entries().size(); ++i) {
        const auto &[key, value] = map.entries()[i];
        FUZZ_CHECK(!seen.contains(key));
        seen.insert(key);
        FUZZ_CHECK(key == key.trimmed() && !key.contains(QLatin1Char('=')) && !key.contains(QLatin1Char('\n')));

        const auto back = map.value(key);
        FUZZ_CHECK(back && *back == value);
        switch (typeOf(value)) {
        case ConfigType::Real:
            FUZZ_CHECK(std::isfinite(std::get<double>(value)));
            break;
        case ConfigType::Text: {
            const QString &text = std::get<QString>(value);
            FUZZ_CHECK(text == text.trimmed() && text != QLatin1String("true") && text != QLatin1String("false"));
            break;
        }
        case ConfigType::Integer:
        case ConfigType::Boolean:
            break;
        }

        if (i < kReaderReads) {
            const auto typed = reader.read(key, typeOf(value));
            FUZZ_CHECK(typed && *typed == value);
            const auto otherType = ConfigType((int(typeOf(value)) + 1) % 4);
            FUZZ_CHECK(!reader.read(key, otherType));
        }
    }
    return 0;
}
