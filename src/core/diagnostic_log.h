#pragma once

#include <QString>
#include <functional>

namespace lumivane {

// One console line per message, no prefix or time stamp, flushed at once.
class DiagnosticLog {
public:
    using Sink = std::function<void(const QString &line)>;

    static void write(const QString &line);
    // Problems the user should know of that do not stop the application: one
    // line on standard error, apart from the console lines above.
    static void warning(const QString &line);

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
