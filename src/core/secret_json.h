#pragma once

#include "core/secret.h"

#include <QJsonValue>

namespace lumivane {

enum class Trim { Keep, WhiteSpace };

// The UTF-8 bytes of a JSON text value as a Secret; the copies made on the
// way are wiped. The caller checks isString() first (its error wording is
// its own); anything else gives an empty Secret. The document's own storage
// is Qt's and stays as it is: drop the document soon.
Secret secretFromJson(const QJsonValue &value, Trim trim = Trim::Keep);

} // namespace lumivane
