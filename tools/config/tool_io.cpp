/*
 * Wraps the POSIX read, write and terminal calls so that short transfers and interrupted calls are
 * handled in one place and failures become exceptions. readFile opens a path and hands the
 * descriptor to readAll, which doubles its buffer through grow as input arrives. readHiddenLine
 * writes its prompt with writeAll and keeps an EchoOff alive while it reads. EchoOff and its
 * signal handler share two globals, so only one prompt may be active at a time.
 */
#include "tool_io.h"

#include "core/error.h"
#include "core/scoped_fd.h"

#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace lumivane::configtool {
namespace {

// The error code is a parameter so that a caller can save errno before cleanup calls overwrite it.
[[noreturn]] void fail(const char *action, const QString &name, int code)
{
    throw Error(
        QStringLiteral("%1 %2: %3").arg(QLatin1String(action), name, QString::fromLocal8Bit(std::strerror(code))));
}


// Copies into a bigger buffer instead of reallocating, so the old bytes are
// wiped rather than just freed.
void grow(Secret &buffer, std::size_t used)
{
    Secret larger = Secret::ofSize(buffer.size() * 2);
    std::memcpy(larger.mutableData(), buffer.data(), used);
    buffer = std::move(larger);
}

// The terminal state to put back if a signal ends the process during the
// prompt; otherwise the user's shell would be left without echo.
int g_promptTerminal = -1;
// Globals because a signal handler receives nothing but the signal number.
termios g_savedTerminal;

// With the default action back in place, the raised signal ends the process as if it had never
// been caught, so the parent sees the true cause of death.
void restoreTerminalAndDie(int signal)
{
    ::tcsetattr(g_promptTerminal, TCSAFLUSH, &g_savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Echo is off for as long as the object lives, so leaving the scope by an exception restores it
// too.
class EchoOff {
public:
    explicit EchoOff(int fd)
        : m_fd(fd)
    {
        if (::tcgetattr(fd, &m_saved) != 0)
            fail("cannot read", QStringLiteral("the pass phrase from the terminal"), errno);
        // Both globals are set before the handlers are installed; a signal in between would
        // otherwise restore a terminal state that was never saved.
        g_promptTerminal = fd;
        g_savedTerminal = m_saved;
        struct sigaction action = {};
        action.sa_handler = restoreTerminalAndDie;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &action, &m_previous[i]);
        // Starts from the saved state so that only the echo flags change.
        termios quiet = m_saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // The Enter key is still echoed, so the next output starts on a new line.
        quiet.c_lflag |= ECHONL;
        // A constructor that throws gets no destructor call, so the handlers are put back by hand.
        // errno is saved first because sigaction may change it.
        if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
            const int code = errno;
            restoreSignals();
            fail("cannot read", QStringLiteral("the pass phrase from the terminal"), code);
        }
    }
    // The terminal comes first, while the handlers are still installed: a signal between the two
    // steps still finds a way to restore it.
    ~EchoOff()
    {
        ::tcsetattr(m_fd, TCSAFLUSH, &m_saved);
        restoreSignals();
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

    void restoreSignals()
    {
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &m_previous[i], nullptr);
    }

    int m_fd;
    termios m_saved;
    struct sigaction m_previous[std::size(kSignals)];
};

} // namespace

Secret readAll(int fd, const QString &name)
{
    Secret buffer = Secret::ofSize(4096);
    std::size_t used = 0;
    for (;;) {
        // Sizes double from 4096 and land exactly on the limit after 14 steps, so testing only a
        // full buffer is enough to stop there.
        if (used == buffer.size()) {
            if (buffer.size() >= kMaxInputSize)
                throw Error(QStringLiteral("cannot read %1: larger than %2 MiB").arg(name).arg(kMaxInputSize >> 20));
            grow(buffer, used);
        }
        const ssize_t n = ::read(fd, buffer.mutableData() + used, buffer.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot read", name, errno);
        }
        if (n == 0)
            break;
        used += std::size_t(n);
    }
    buffer.truncate(used);
    return buffer;
}

Secret readFile(const QString &path)
{
    const ScopedFd file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        fail("cannot read", path, errno);
    return readAll(file.get(), path);
}

void writeAll(int fd, QByteArrayView bytes, const QString &name)
{
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, std::size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write", name, errno);
        }
        done += n;
    }
}

void replaceFile(const QString &path, QByteArrayView bytes)
{
    QSaveFile file(path);
    const auto failed = [&](const QString &reason) {
        return Error(QStringLiteral("cannot write %1: %2").arg(path, reason));
    };
    if (!file.open(QIODevice::WriteOnly))
        throw failed(file.errorString());
    // Set on the temporary file, so the name never points at a readable copy;
    // an existing OUT is tightened too rather than keeping looser bits.
    if (::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0)
        throw failed(QString::fromLocal8Bit(std::strerror(errno)));
    // Until commit succeeds, the destructor of QSaveFile discards the temporary file, so each
    // throw here leaves `path` untouched.
    if (file.write(bytes.data(), bytes.size()) != bytes.size() || !file.commit())
        throw failed(file.errorString());
}

Secret readHiddenLine(int in, int err, const QString &prompt)
{
    const QString source = QStringLiteral("the pass phrase from the terminal");
    writeAll(err, prompt.toUtf8(), QStringLiteral("standard error"));
    // Switching echo off also discards what was typed before the prompt, because of TCSAFLUSH.
    const EchoOff echoOff(in);
    Secret line = Secret::ofSize(4096);
    std::size_t used = 0;
    for (;;) {
        char c = 0;
        // One byte at a time, so nothing after the line break is taken from the terminal. End of
        // input ends the line as well.
        const ssize_t n = ::read(in, &c, 1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot read", source, errno);
        }
        if (n == 0 || c == '\n')
            break;
        // The buffer does not grow: 4096 bytes are accepted, and one more is an error.
        if (used == line.size())
            throw Error(QStringLiteral("cannot read %1: longer than %2 bytes").arg(source).arg(line.size()));
        line.mutableData()[used++] = static_cast<unsigned char>(c);
    }
    line.truncate(used);
    return line;
}

void dropTrailingNewline(Secret &text)
{
    // Only one line break goes: "pw\n\n" keeps its first "\n". The two-byte ending is tested
    // first, or its "\r" would stay.
    const std::string_view view = text.view();
    if (view.ends_with("\r\n"))
        text.truncate(view.size() - 2);
    else if (view.ends_with('\n'))
        text.truncate(view.size() - 1);
}

QString requireTool(const char *program)
{
    // A program passed to requireTool needs a row here, as the error message takes the Debian
    // package name from it.
    static const std::pair<const char *, const char *> kComesWith[] = {
        {"dpkg-deb", "dpkg"},       {"dpkg", "dpkg"},   {"desktop-file-validate", "desktop-file-utils"},
        {"appstreamcli", "appstream"}, {"gzip", "gzip"}, {"apt-ftparchive", "apt-utils"},
        {"gpg", "gnupg"},           {"gpgv", "gpgv"}};
    const QString path = QStandardPaths::findExecutable(QLatin1String(program));
    if (path.isEmpty()) {
        QString package;
        for (const auto &[tool, debian] : kComesWith) {
            if (std::strcmp(tool, program) == 0)
                package = QLatin1String(debian);
        }
        throw Error(QStringLiteral("%1 is missing (apt-get install %2)").arg(QLatin1String(program), package));
    }
    return path;
}

} // namespace lumivane::configtool
