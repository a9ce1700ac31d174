#pragma once

#include <QString>
#include <functional>

namespace lumivane {

// One console line per message, no prefix or time stamp, flushed at once.
// Name fixed by the service's contract (docs/deviations.md).
class DiagnosticLog {
public:
    using Sink = std::function<void(const QString &line)>;

    static void write(const QString &text);
    // Problems the user should know of that do not stop the application: one
    // line on standard error, apart from the console lines above.
    static void warning(const QString &line);
    // Control characters and line breaks as escapes ("\n", "\u001b"), so one message stays one line.
    static QString oneLine(const QString &text);

    // Replaces the console for the lifetime of the object (tests, tools).
    class Capture {
    public:
        explicit Capture(Sink sink);
        ~Capture();
        Capture(const Capture &) = delete;
        Capture &operator=(const Capture &) = delete;

    private:
        Sink m_previous;
    };
};

} // namespace lumivane
