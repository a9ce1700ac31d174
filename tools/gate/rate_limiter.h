#pragma once

#include <QByteArray>
#include <QHash>
#include <mutex>

namespace lumivane::gate {

// A bucket per client address that refills at `perMinute` requests a minute
// and holds at most that many, so a client that starts once in a while is
// never held up while one that guesses Authorization values soon is.
class RateLimiter {
public:
    // Takes one request from the client's bucket; false when it is empty.
    // The time is passed in so tests need no clock.
    bool allow(const QByteArray &client, int perMinute, qint64 nowMs);

private:
    struct Bucket {
        double tokens = 0;
        qint64 updatedMs = 0;
    };
    void forgetFullBuckets(int perMinute, qint64 nowMs);

    std::mutex m_mutex;
    QHash<QByteArray, Bucket> m_buckets;
};

} // namespace lumivane::gate
