#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

// What a finished command printed and how it ended.
struct CommandResult {
    QString commandLine;
    bool finished = false; // false: it did not start, or did not end before the deadline
    int exitCode = -1;
    QString output; // standard output and standard error, interleaved

    bool succeeded() const { return finished && exitCode == 0; }
    // For failure messages: the command line, its status and its output.
    std::string describe() const;
};

// Runs a command to its end with standard input closed. The deadline is only
// there so a hung package tool ends the test instead of blocking it forever.
CommandResult runCommand(const QString &program, const QStringList &arguments,
                         const QStringList &extraEnvironment = {}, int deadlineMs = 30 * 60 * 1000);

enum class PackageState {
    Absent, // unknown to dpkg, or known but not installed (purged)
    Installed, // fully installed
    Partial, // anything in between: unpacked, half-configured, config files left
};
PackageState packageState(const QString &package);

// Creates `path` with mode 0600 from the start (O_EXCL: never reuses a file
// somebody else made) and writes `bytes` into it. Returns an error text, or
// an empty one on success.
QString writePrivateFile(const QString &path, const QByteArray &bytes);

// The permission bits of `path` (as st_mode & 07777), or -1.
int fileMode(const QString &path);

// Leaves the machine as the test found it: removes what the test laid down,
// newest first, and purges the package if the test installed it. Runs again
// from its destructor, so a failed assertion or an exception still cleans up.
class MachineRestorer {
public:
    explicit MachineRestorer(QString package) : m_package(std::move(package)) {}
    ~MachineRestorer();
    MachineRestorer(const MachineRestorer &) = delete;
    MachineRestorer &operator=(const MachineRestorer &) = delete;

    // Announced before the change, so a half-done change is undone too.
    void willCreateFile(const QString &path) { m_paths << path; }
    void willCreateDirectory(const QString &path) { m_paths << path; }
    void willInstallPackage() { m_packageTouched = true; }
    // A system group that the package's scripts may create; deleted after the purge.
    void mayCreateGroup(const QString &group) { m_groups << group; }

    // Returns what could not be undone; empty when the machine is clean.
    QStringList restore();

private:
    QString m_package;
    QStringList m_paths;
    QStringList m_groups;
    bool m_packageTouched = false;
};

// True when the system knows `group`.
bool groupExists(const QString &group);

