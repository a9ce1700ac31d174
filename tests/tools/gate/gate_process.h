#pragma once

#include "stop_process.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>

// Secrets and a configuration for lumivane-gate in a private folder, and the
// real binary run on it. Shared by the gate's tests and the nginx test.
struct GateFiles {
    QByteArray appKeyPart = "271828";
    QByteArray serverKeyPart = QString::fromUtf8("sk-cl\u00e9-7f3a").toUtf8();
    QByteArray authorization = "auth-Zq81-VALUE";

    QTemporaryDir dir;

    QString path(const QString &name) const { return dir.filePath(name); }
    QByteArray sessionKey() const { return appKeyPart + serverKeyPart; }
    QStringList secrets() const
    {
        return {QString::fromUtf8(serverKeyPart), QString::fromUtf8(authorization), QString::fromUtf8(sessionKey())};
    }

    void write(const QString &name, const QByteArray &bytes, QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner) const
    {
        QFile file(path(name));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
        file.close();
        file.setPermissions(mode);
    }

    // The three secret files with a trailing line break, as `echo` leaves them,
    // and gate.json naming them; `extra` is spliced into the JSON object.
    QString writeAll(const QByteArray &extra = {}) const
    {
        write(QStringLiteral("app-key-part"), appKeyPart + '\n');
        write(QStringLiteral("server-key-part"), serverKeyPart + '\n');
        write(QStringLiteral("authorization"), authorization + '\n');
        write(QStringLiteral("gate.json"),
              "{\"listen\": \"127.0.0.1:0\", \"appKeyPartFile\": \"app-key-part\", "
              "\"serverKeyPartFile\": \"server-key-part\", \"authorizationFile\": \"authorization\""
                  + (extra.isEmpty() ? QByteArray() : ", " + extra) + "}");
        return path(QStringLiteral("gate.json"));
    }
};

class GateProcess {
public:
    explicit GateProcess(const QString &config)
    {
        m_process.start(QStringLiteral(LUMIVANE_BIN_DIR "/lumivane-gate"), {QStringLiteral("--config"), config});
        if (!m_process.waitForStarted(10000))
            return;
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
        }
        const auto match = QRegularExpression(QStringLiteral("^listening on http://127\\.0\\.0\\.1:(\\d+)\\n$"))
                               .match(QString::fromUtf8(m_process.readLine()));
        if (match.hasMatch())
            m_port = match.captured(1).toInt();
    }
    ~GateProcess() { stop(); }

    int port() const { return m_port; }
    qint64 pid() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }

    // Everything it wrote to standard error so far.
    QByteArray log()
    {
        m_log += m_process.readAllStandardError();
        return m_log;
    }
    // Waits until the log holds `text` (the gate writes and flushes whole lines).
    bool waitForLog(const QByteArray &text)
    {
        for (int i = 0; i < 100 && !log().contains(text); ++i)
            m_process.waitForReadyRead(100);
        return log().contains(text);
    }

    // Sends `signal` and waits for the end; false if it is still running.
    bool endWith(int signal)
    {
        ::kill(pid_t(m_process.processId()), signal);
        const bool ended = m_process.waitForFinished(10000);
        log();
        return ended;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        stopProcess(m_process);
        log();
    }
    int exitCode() const { return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1; }

private:
    QProcess m_process;
    QByteArray m_log;
    int m_port = 0;
};
