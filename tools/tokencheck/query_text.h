#pragma once

#include "tokencheck/token_verifier.h"

#include <QByteArrayView>
#include <QList>

namespace lumivane::tokencheck {

// Splits query or form text ("a=1&b=x%2By") into items in the order sent,
// form-decoded as web frameworks decode them: "+" is a space, and a "%"
// without two hex digits after it stays as it is. Empty items are skipped; an
// item without "=" has an empty value; only the first "=" splits.
QList<QueryItem> parseQueryText(QByteArrayView text);

// The form decoding of one name or value.
QByteArray formDecoded(QByteArrayView text);

} // namespace lumivane::tokencheck
