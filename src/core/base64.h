#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace lumivane {

// Standard alphabet, "=" padding required, nothing else allowed (no white
// space, no URL-safe letters, no stray bits in the last group).
std::optional<QByteArray> decodeBase64Strict(QByteArrayView text);

} // namespace lumivane
