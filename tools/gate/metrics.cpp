/*
 * Finds the counter for a verify outcome and writes all counters out as Prometheus text. Both
 * halves rely on the order of kVerifyCodes: a label's index there is its index in m_verify, and
 * the first two labels are the ones that passed. Loads and additions are relaxed because no other
 * data depends on a counter, so one rendering may mix values from slightly different moments.
 */
#include "gate/metrics.h"

namespace lumivane::gate {

// A linear search is enough for so short a list. For example, "no_address" is at index 2 and
// raises m_verify[2]; a code that is not listed changes nothing.
void Metrics::countVerify(std::string_view code)
{
    for (std::size_t i = 0; i < kVerifyCodes.size(); ++i) {
        if (kVerifyCodes[i] == code) {
            m_verify[i].fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
}

QByteArray Metrics::render() const
{
    QByteArray out;
    // Writes one sample, such as name{result="ok"} 3, and leaves the braces out when there are no
    // labels.
    const auto line = [&out](const char *name, const QByteArray &labels, std::uint64_t value) {
        out += name;
        if (!labels.isEmpty())
            out += '{' + labels + '}';
        out += ' ' + QByteArray::number(quint64(value)) + '\n';
    };
    out += "# HELP lumivane_gate_verify_checked_total Page requests checked at /verify that passed, by how.\n"
           "# TYPE lumivane_gate_verify_checked_total counter\n";
    // Indexes 0 and 1 are "accepted" and "unsigned_action", the two outcomes that let a request
    // through.
    for (std::size_t i = 0; i < 2; ++i)
        line("lumivane_gate_verify_checked_total",
             "result=\"" + QByteArray(kVerifyCodes[i].data(), qsizetype(kVerifyCodes[i].size())) + '"',
             m_verify[i].load(std::memory_order_relaxed));
    out += "# HELP lumivane_gate_verify_refused_total Page requests refused at /verify, by reason.\n"
           "# TYPE lumivane_gate_verify_refused_total counter\n";
    // Everything from index 2 on is a refusal. Counters still at zero are written too, so each
    // series exists from the first scrape.
    for (std::size_t i = 2; i < kVerifyCodes.size(); ++i)
        line("lumivane_gate_verify_refused_total",
             "reason=\"" + QByteArray(kVerifyCodes[i].data(), qsizetype(kVerifyCodes[i].size())) + '"',
             m_verify[i].load(std::memory_order_relaxed));
    out += "# HELP lumivane_gate_key_parts_served_total Key parts handed out.\n"
           "# TYPE lumivane_gate_key_parts_served_total counter\n";
    line("lumivane_gate_key_parts_served_total", {}, m_keyPartServed.load(std::memory_order_relaxed));
    out += "# HELP lumivane_gate_key_part_refused_total Key-part requests refused, by reason.\n"
           "# TYPE lumivane_gate_key_part_refused_total counter\n";
    line("lumivane_gate_key_part_refused_total", "reason=\"authorization\"", m_keyPartUnauthorized.load(std::memory_order_relaxed));
    line("lumivane_gate_key_part_refused_total", "reason=\"rate_limited\"", m_keyPartRateLimited.load(std::memory_order_relaxed));
    out += "# HELP lumivane_gate_reloads_total Reloads of the configuration and secrets on SIGHUP, by result.\n"
           "# TYPE lumivane_gate_reloads_total counter\n";
    line("lumivane_gate_reloads_total", "result=\"ok\"", m_reloads.load(std::memory_order_relaxed));
    line("lumivane_gate_reloads_total", "result=\"failed\"", m_reloadFailures.load(std::memory_order_relaxed));
    return out;
}

} // namespace lumivane::gate
