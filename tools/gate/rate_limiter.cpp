#include "gate/rate_limiter.h"

#include <algorithm>

namespace lumivane::gate {
namespace {

// Beyond this many addresses, buckets that have filled up again are dropped:
// they hold nothing a new bucket would not.
constexpr qsizetype kMaxTracked = 10'000;

double refilled(double tokens, qint64 sinceMs, int perMinute)
{
    return std::min<double>(perMinute, tokens + double(std::max<qint64>(sinceMs, 0)) * perMinute / 60'000.0);
}

} // namespace

bool RateLimiter::allow(const QByteArray &client, int perMinute, qint64 nowMs)
{
    const std::lock_guard lock(m_mutex);
    auto it = m_buckets.find(client);
    if (it == m_buckets.end()) {
        if (m_buckets.size() >= kMaxTracked)
            forgetFullBuckets(perMinute, nowMs);
        it = m_buckets.insert(client, Bucket{double(perMinute), nowMs});
    }
    Bucket &bucket = *it;
    bucket.tokens = refilled(bucket.tokens, nowMs - bucket.updatedMs, perMinute);
    bucket.updatedMs = std::max(bucket.updatedMs, nowMs);
    if (bucket.tokens < 1.0)
        return false;
    bucket.tokens -= 1.0;
    return true;
}

void RateLimiter::forgetFullBuckets(int perMinute, qint64 nowMs)
{
    m_buckets.removeIf([&](const auto &item) {
        return refilled(item.value().tokens, nowMs - item.value().updatedMs, perMinute) >= perMinute;
    });
    // Still full of busy clients: start over rather than grow without bound.
    if (m_buckets.size() >= kMaxTracked)
        m_buckets.clear();
}

} // namespace lumivane::gate
