#include "core/base64.h"

namespace lumivane {

std::optional<QByteArray> decodeBase64Strict(QByteArrayView text)
{
    const QByteArray encoded = text.toByteArray();
    auto result = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    // Qt's decoder forgives missing padding and stray bits under it; only the
    // canonical form encodes back to exactly the same text.
    if (!result || result.decoded.toBase64() != encoded)
        return std::nullopt;
    return std::move(result.decoded);
}

} // namespace lumivane
