#pragma once

#include <QByteArrayView>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace lumivane {

// Bytes that must not outlive their use: a fixed-size heap buffer that is
// wiped when dropped or overwritten. It never grows, so no stale copy of the
// bytes is left behind by a reallocation.
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string_view bytes);
    explicit Secret(QByteArrayView bytes) : Secret(std::string_view(bytes.data(), size_t(bytes.size()))) {}
    Secret(const Secret &other) : Secret(other.view()) {}
    Secret(Secret &&other) noexcept;
    Secret &operator=(const Secret &other);
    Secret &operator=(Secret &&other) noexcept;
    ~Secret();

    std::string_view view() const { return {m_data.get(), m_size}; }
    QByteArrayView bytes() const { return QByteArrayView(m_data.get(), qsizetype(m_size)); }
    const unsigned char *data() const { return reinterpret_cast<const unsigned char *>(m_data.get()); }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    static Secret concat(std::string_view first, std::string_view second);
    // The decimal digits of a number, with "-" when negative.
    static Secret decimal(std::int64_t value);
    // Zero-filled buffer of the given size, for APIs that write into it.
    static Secret ofSize(std::size_t size);
    unsigned char *mutableData() { return reinterpret_cast<unsigned char *>(m_data.get()); }
    // Keeps the first `size` bytes (wiping the rest), for APIs that write less than they reserve.
    void truncate(std::size_t size);

private:
    void wipe();

    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
};

} // namespace lumivane
