#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>

namespace lumivane {

// The one way to scrub bytes that held a secret; the compiler may not drop it.
void wipe(void *data, std::size_t size);

// Overwrite the characters in place, then empty the object. Only the holder
// of the last reference can do that: a shared copy is left alone (it would
// detach, and the wipe would hit a fresh copy), so keep secret text unshared.
// Bytes cut off earlier (truncate, chop) are not reached: wipe before cutting.
void wipe(QByteArray &bytes);
void wipe(QString &text);

} // namespace lumivane
