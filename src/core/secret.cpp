/*
 * Keeps sensitive bytes in exactly sized heap blocks and scrubs them before release. Each block is
 * one zeroed byte longer than the size it is created for, so the text stays terminated. A move
 * hands over the block and leaves the source empty, so only one object ever wipes it.
 */
#include "core/secret.h"

#include "core/wipe.h"

#include <cstdio>
#include <cstring>

namespace lumivane {

Secret::Secret(std::string_view bytes) : m_data(new char[bytes.size() + 1]()), m_size(bytes.size())
{
    if (!bytes.empty())
        std::memcpy(m_data.get(), bytes.data(), bytes.size());
}

Secret::Secret(Secret &&other) noexcept : m_data(std::move(other.m_data)), m_size(other.m_size)
{
    other.m_size = 0;
}

Secret &Secret::operator=(const Secret &other)
{
    // The copy is made first, so a failed allocation leaves this object unchanged.
    if (this != &other)
        *this = Secret(other);
    return *this;
}

Secret &Secret::operator=(Secret &&other) noexcept
{
    if (this != &other) {
        wipe();
        m_data = std::move(other.m_data);
        m_size = other.m_size;
        other.m_size = 0;
    }
    return *this;
}

Secret::~Secret()
{
    wipe();
}

Secret Secret::concat(std::string_view first, std::string_view second)
{
    Secret result = ofSize(first.size() + second.size());
    if (!first.empty())
        std::memcpy(result.m_data.get(), first.data(), first.size());
    if (!second.empty())
        std::memcpy(result.m_data.get() + first.size(), second.data(), second.size());
    return result;
}

Secret Secret::ofSize(std::size_t size)
{
    Secret result;
    result.m_data.reset(new char[size + 1]());
    result.m_size = size;
    return result;
}

Secret Secret::decimal(std::int64_t value)
{
    // Formatted on the stack and wiped there: no number text outlives the call.
    char digits[24];
    // The longest value, -9223372036854775808, takes 20 characters and a terminator, so 24 always
    // suffice.
    const int length = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
    Secret result(std::string_view(digits, std::size_t(length)));
    lumivane::wipe(digits, sizeof digits);
    return result;
}

void Secret::truncate(std::size_t size)
{
    if (size >= m_size)
        return;
    // Cleared now because a later wipe() reaches only the reduced size plus one.
    lumivane::wipe(m_data.get() + size, m_size - size);
    m_size = size;
}

void Secret::wipe()
{
    if (m_data)
        lumivane::wipe(m_data.get(), m_size + 1);
    m_data.reset();
    m_size = 0;
}

} // namespace lumivane
