/*
 * Scrubs raw memory, and the buffers of unshared Qt strings and byte arrays through the same
 * pointer overload.
 */
#include "core/wipe.h"

#include <openssl/crypto.h>

namespace lumivane {

void wipe(void *data, std::size_t size)
{
    if (data && size > 0)
        OPENSSL_cleanse(data, size);
}

void wipe(QByteArray &bytes)
{
    if (bytes.isDetached() && !bytes.isEmpty())
        wipe(bytes.data(), std::size_t(bytes.size()));
    bytes.clear();
}

void wipe(QString &text)
{
    // size() counts UTF-16 units: 5 of them are 10 bytes.
    if (text.isDetached() && !text.isEmpty())
        wipe(text.data(), std::size_t(text.size()) * sizeof(QChar));
    text.clear();
}

} // namespace lumivane
