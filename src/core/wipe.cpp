#include "core/wipe.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace lumivane {

void wipe(void *data, std::size_t size)
{
    if (data && size > 0)
        OPENSSL_cleanse(data, size);
}

void wipe(QByteArray &bytes)
{
    if (bytes.isDetached() && !bytes.isEmpty())
        wipe(bytes.data(), std::size_t(std::max(bytes.size(), bytes.capacity())));
    bytes.clear();
}

void wipe(QString &text)
{
    if (text.isDetached() && !text.isEmpty())
        wipe(text.data(), std::size_t(std::max(text.size(), text.capacity())) * sizeof(QChar));
    text.clear();
}

} // namespace lumivane
