#pragma once

// Debian's nginx serving a folder on 127.0.0.1 (a port of its own): over TLS
// with the certificate and key the test made, or plain HTTP without them;
// `more` goes into its server block. /keypart answers a key part.

#include "stop_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

class NginxSite {
public:
    NginxSite(const QString &certificate, const QString &key, const QByteArray &more = {})
    {
        {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost);
            m_port = probe.serverPort();
        }
        const QByteArray dir = m_dir.path().toUtf8();
        QDir().mkpath(m_dir.filePath(QStringLiteral("site")));
        QDir().mkpath(m_dir.filePath(QStringLiteral("tmp")));
        const QByteArray config =
            "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir + "/nginx.pid;\n"
            "error_log " + dir + "/error.log info;\nevents { worker_connections 64; }\n"
            "http {\n  include /etc/nginx/mime.types;\n  client_body_temp_path " + dir + "/tmp;\n"
            "  proxy_temp_path " + dir + "/tmp;\n  fastcgi_temp_path " + dir + "/tmp;\n"
            "  uwsgi_temp_path " + dir + "/tmp;\n  scgi_temp_path " + dir + "/tmp;\n"
            "  log_format plain '$host $request_method $uri $status client=$ssl_client_verify';\n"
            "  access_log " + dir + "/access.log plain;\n"
            "  server {\n    listen 127.0.0.1:" + QByteArray::number(m_port) + (certificate.isEmpty() ? ";\n" : " ssl;\n")
            + (certificate.isEmpty() ? QByteArray()
                                     : "    ssl_certificate " + certificate.toUtf8() + ";\n    ssl_certificate_key "
                                         + key.toUtf8() + ";\n")
            +
            "    root " + dir + "/site;\n"
            "    location = /keypart { default_type application/json; return 200 '{\"sk\": \"nginx-part\"}'; }\n"
            + more + "  }\n}\n";
        QFile file(m_dir.filePath(QStringLiteral("nginx.conf")));
        file.open(QIODevice::WriteOnly);
        file.write(config);
        file.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("/usr/sbin/nginx"), {QStringLiteral("-p"), m_dir.path(), QStringLiteral("-e"),
                                                            m_dir.filePath(QStringLiteral("error.log")), QStringLiteral("-c"),
                                                            m_dir.filePath(QStringLiteral("nginx.conf"))});
        m_process.waitForStarted(10000);
        // Ready once its port takes connections; gives up when it dies or after about 30 s.
        for (int i = 0; i < 200 && m_process.state() == QProcess::Running; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_port));
            if (socket.waitForConnected(100)) {
                m_ready = true;
                return;
            }
            m_process.waitForFinished(50); // returns early only if it died
        }
    }
    ~NginxSite() { stopProcess(m_process); }
    NginxSite(const NginxSite &) = delete;
    NginxSite &operator=(const NginxSite &) = delete;

    bool ready() const { return m_ready; }
    int port() const { return m_port; }
    // The folder served at "/".
    QString siteFolder() const { return m_dir.filePath(QStringLiteral("site")); }
    void addPage(const QString &name, const QByteArray &html)
    {
        const QString path = m_dir.filePath(QStringLiteral("site/") + name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(html);
    }
    QByteArray accessLog() const { return read(QStringLiteral("access.log")); }
    QByteArray output() { return m_process.readAll() + read(QStringLiteral("error.log")); }

private:
    QByteArray read(const QString &name) const
    {
        QFile file(m_dir.filePath(name));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    bool m_ready = false;
};
