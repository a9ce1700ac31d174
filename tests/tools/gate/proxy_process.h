#pragma once

#include "stop_process.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <utility>

// A proxy in front of lumivane-gate, run for real from the documented
// configurations. Shared by the proxy tests and the nginx test with the app.

inline int freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

using Replacements = QList<std::pair<QByteArray, QByteArray>>;

// The documented file with its example addresses and paths put right; each
// replaced text must still be in it, so the tests follow the documentation.
inline QByteArray documented(const char *name, const Replacements &replacements)
{
    QByteArray text = readFile(QStringLiteral(LUMIVANE_SOURCE_DIR "/packaging/gate/") + QLatin1String(name));
    for (const auto &[from, to] : replacements) {
        EXPECT_TRUE(text.contains(from)) << name << " no longer has " << from.toStdString();
        text.replace(from, to);
    }
    return text;
}

// A proxy process in the foreground, everything it writes under its own folder.
class ProxyProcess {
public:
    ProxyProcess() = default;
    ProxyProcess(const ProxyProcess &) = delete;
    ProxyProcess &operator=(const ProxyProcess &) = delete;
    virtual ~ProxyProcess() { stopProcess(m_process); }

    bool ready() const { return m_ready; }
    int port() const { return m_port; }
    QString accessLog() const { return m_dir.filePath(QStringLiteral("access.log")); }
    QString errorLog() const { return m_dir.filePath(QStringLiteral("error.log")); }
    QByteArray output()
    {
        return m_process.readAll() + (QFile::exists(errorLog()) ? readFile(errorLog()) : QByteArray());
    }

protected:
    // Ready once its port takes connections; gives up when it dies or after about 30 s.
    void startAndWait(const QString &program, const QStringList &arguments)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, arguments);
        m_process.waitForStarted(10000);
        for (int i = 0; i < 200 && m_process.state() == QProcess::Running; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_port));
            if (probe.waitForConnected(100)) {
                m_ready = true;
                return;
            }
            m_process.waitForFinished(50); // returns early only if it died
        }
    }

    // Debian's nginx, one process, serving `site` with the documented site
    // configuration, its gate at `gatePort`; `more` adjusts the file further.
    void startNginx(const QString &site, int gatePort, Replacements more = {})
    {
        const QString dir = m_dir.path();
        more += {{"listen 80;", "listen 127.0.0.1:" + QByteArray::number(m_port) + ";"},
                 {"root /var/www/svc;", "root " + site.toUtf8() + ";"},
                 {"server 127.0.0.1:9180;", "server 127.0.0.1:" + QByteArray::number(gatePort) + ";"},
                 {"/var/log/nginx/svc.access.log", accessLog().toUtf8()}};
        writeFile(dir + QStringLiteral("/site.conf"), documented("nginx.example.conf", more));
        const QByteArray t = dir.toUtf8() + "/tmp/";
        for (const char *sub : {"body", "proxy", "fastcgi", "uwsgi", "scgi"})
            QDir().mkpath(dir + QStringLiteral("/tmp/") + QLatin1String(sub));
        writeFile(dir + QStringLiteral("/nginx.conf"),
                  "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir.toUtf8() + "/nginx.pid;\n"
                  "error_log " + errorLog().toUtf8() + " info;\nevents { worker_connections 256; }\n"
                  "http {\n  include /etc/nginx/mime.types;\n  client_body_temp_path " + t + "body;\n"
                  "  proxy_temp_path " + t + "proxy;\n  fastcgi_temp_path " + t + "fastcgi;\n"
                  "  uwsgi_temp_path " + t + "uwsgi;\n  scgi_temp_path " + t + "scgi;\n"
                  "  include " + dir.toUtf8() + "/site.conf;\n}\n");
        startAndWait(QStringLiteral("/usr/sbin/nginx"), {QStringLiteral("-p"), dir, QStringLiteral("-e"), errorLog(),
                                                         QStringLiteral("-c"), dir + QStringLiteral("/nginx.conf")});
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = freePort();
    bool m_ready = false;
};
