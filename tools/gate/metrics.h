/*
 * Keeps running totals in separate atomics, so threads can raise them without a lock while another
 * renders them. Verify outcomes are counted by label through a shared array, while key-part and
 * reload results each pick a field of their own.
 */
#pragma once

#include <QByteArray>
#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

namespace lumivane::gate {

// Counters since start, shown at /metrics in the Prometheus text format.
class Metrics {
public:
    // Every outcome label decideVerify gives (accepted, unsigned_action and the refusals).
    static constexpr std::array<std::string_view, 11> kVerifyCodes{
        "accepted", "unsigned_action", "no_address", "bad_address", "missing_token", "missing_timestamp",
        "repeated_parameter", "timestamp_not_a_number", "timestamp_outside_window", "token_not_base64",
        "token_mismatch"};

    // Expects a label from kVerifyCodes; others are ignored.
    void countVerify(std::string_view code);
    void countKeyPartServed() { m_keyPartServed.fetch_add(1, std::memory_order_relaxed); }
    void countKeyPartRefused(bool rateLimited)
    {
        (rateLimited ? m_keyPartRateLimited : m_keyPartUnauthorized).fetch_add(1, std::memory_order_relaxed);
    }
    void countReload(bool ok) { (ok ? m_reloads : m_reloadFailures).fetch_add(1, std::memory_order_relaxed); }

    QByteArray render() const;

private:
    // Slot i belongs to kVerifyCodes[i]. render() treats the first two slots as passes, so a new
    // refusal label must come after them.
    std::array<std::atomic<std::uint64_t>, kVerifyCodes.size()> m_verify{};
    std::atomic<std::uint64_t> m_keyPartServed{0};
    std::atomic<std::uint64_t> m_keyPartUnauthorized{0};
    std::atomic<std::uint64_t> m_keyPartRateLimited{0};
    std::atomic<std::uint64_t> m_reloads{0};
    std::atomic<std::uint64_t> m_reloadFailures{0};
};

} // namespace lumivane::gate
