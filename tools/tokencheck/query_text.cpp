/*
 * Cuts the raw text at "&" and the first "=" before decoding each piece, so an encoded "%26" or
 * "%3D" ends up inside a name or value and never acts as a separator.
 */
#include "tokencheck/query_text.h"

namespace lumivane::tokencheck {
namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

QByteArray formDecoded(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.append(' ');
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            // "%2B" gives 2 * 16 + 11 = 43, a "+" that goes straight to the output and so is not
            // turned into a space.
            out.append(char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.append(c);
        }
    }
    return out;
}

QList<QueryItem> parseQueryText(QByteArrayView text)
{
    QList<QueryItem> items;
    while (!text.isEmpty()) {
        const qsizetype amp = text.indexOf('&');
        const QByteArrayView item = amp < 0 ? text : text.first(amp);
        // After a trailing "&" this leaves an empty view, which ends the loop without adding an
        // item.
        text = amp < 0 ? QByteArrayView() : text.sliced(amp + 1);
        if (item.isEmpty())
            continue;
        const qsizetype equals = item.indexOf('=');
        if (equals < 0)
            items.append({formDecoded(item), QByteArray()});
        else
            items.append({formDecoded(item.first(equals)), formDecoded(item.sliced(equals + 1))});
    }
    return items;
}

} // namespace lumivane::tokencheck
