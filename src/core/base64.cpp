#include "core/base64.h"

namespace lumivane {
namespace {

int valueOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::optional<QByteArray> decodeBase64Strict(QByteArrayView text)
{
    const qsizetype n = text.size();
    if (n % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    if (n > 0 && text[n - 1] == '=')
        padding = (text[n - 2] == '=') ? 2 : 1;

    QByteArray out;
    out.reserve(n / 4 * 3);
    for (qsizetype i = 0; i < n; i += 4) {
        const bool last = (i + 4 == n);
        int v[4];
        for (int j = 0; j < 4; ++j) {
            const bool isPad = last && j >= 4 - padding;
            v[j] = isPad ? 0 : valueOf(text[i + j]);
            if (v[j] < 0)
                return std::nullopt;
        }
        const quint32 group = quint32(v[0]) << 18 | quint32(v[1]) << 12 | quint32(v[2]) << 6 | quint32(v[3]);
        out.append(char(group >> 16));
        if (!(last && padding == 2))
            out.append(char((group >> 8) & 0xff));
        if (!(last && padding >= 1))
            out.append(char(group & 0xff));
        // Bits that padding hides must be zero, so each byte string has one encoding.
        if (last && padding == 2 && (group & 0xffff) != 0)
            return std::nullopt;
        if (last && padding == 1 && (group & 0xff) != 0)
            return std::nullopt;
    }
    return out;
}

} // namespace lumivane
