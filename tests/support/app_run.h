#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

class InstallTree;

// One run of the real application, headless, with its own home folder.
class AppRun {
public:
    explicit AppRun(const InstallTree &tree, const QProcessEnvironment &extra = {});
    // Any installed executable; `home` must exist.
    AppRun(const QString &executable, const QString &home, const QProcessEnvironment &extra = {});
    ~AppRun();

    // Waits until a console line starts with `prefix`; returns that line, or
    // an empty text when the process ended or the wait ran out.
    QString waitForLine(const QString &prefix, int timeoutMs = 30000);
    QStringList lines();
    QString errorText();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // The exit status, or -1 when it did not end in time.
    int waitForExit(int timeoutMs = 30000);
    void stop();

private:
    void drain();

    QProcess m_process;
    QStringList m_lines;
    QByteArray m_partial;
    QByteArray m_stderr;
};
