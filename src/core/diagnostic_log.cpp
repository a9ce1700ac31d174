#include "core/diagnostic_log.h"

#include <cstdio>

namespace lumivane {
namespace {

DiagnosticLog::Sink &currentSink()
{
    static DiagnosticLog::Sink sink;
    return sink;
}

} // namespace

void DiagnosticLog::write(const QString &line)
{
    if (const auto &sink = currentSink()) {
        sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void DiagnosticLog::warning(const QString &line)
{
    const QByteArray bytes = "Lumivane: " + line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

DiagnosticLog::Capture::Capture(Sink sink) : m_previous(std::move(currentSink()))
{
    currentSink() = std::move(sink);
}

DiagnosticLog::Capture::~Capture()
{
    currentSink() = std::move(m_previous);
}

} // namespace lumivane
