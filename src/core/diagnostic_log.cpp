#include "core/diagnostic_log.h"

#include <algorithm>
#include <cstdio>

namespace lumivane {
namespace {

DiagnosticLog::Sink &currentSink()
{
    static DiagnosticLog::Sink sink;
    return sink;
}

} // namespace

QString DiagnosticLog::oneLine(const QString &text)
{
    const auto isControl = [](char16_t c) {
        return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
    };
    if (std::none_of(text.begin(), text.end(), [&](QChar c) { return isControl(c.unicode()); }))
        return text;
    QString escaped;
    escaped.reserve(text.size() + 16);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!isControl(u))
            escaped += c;
        else if (u == '\n')
            escaped += QLatin1String("\\n");
        else if (u == '\r')
            escaped += QLatin1String("\\r");
        else if (u == '\t')
            escaped += QLatin1String("\\t");
        else
            escaped += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
    }
    return escaped;
}

void DiagnosticLog::write(const QString &text)
{
    // Pages and servers put text into these lines: they must not forge a line
    // of their own or drive the terminal.
    const QString line = oneLine(text);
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
    const QByteArray bytes = "Lumivane: " + oneLine(line).toUtf8() + '\n';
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
