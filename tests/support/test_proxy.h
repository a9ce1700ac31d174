#pragma once

// Debian's tinyproxy in the foreground on 127.0.0.1 (a port of its own), its
// log in a folder of its own. Requests for hosts under `.test` are passed on
// to `upstreamPort` on 127.0.0.1 (nginx reads the absolute address a proxy
// sends), so a name no resolver knows is reachable through the proxy alone.

#include "stop_process.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

class TestProxy {
public:
    explicit TestProxy(int upstreamPort, const QByteArray &more = {})
    {
        {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost);
            m_port = probe.serverPort();
        }
        const QByteArray dir = m_dir.path().toUtf8();
        QFile config(m_dir.filePath(QStringLiteral("tinyproxy.conf")));
        config.open(QIODevice::WriteOnly);
        config.write("Port " + QByteArray::number(m_port) + "\nListen 127.0.0.1\nTimeout 30\nMaxClients 16\n"
                     "LogFile \"" + dir + "/tinyproxy.log\"\nLogLevel Info\nPidFile \"" + dir + "/tinyproxy.pid\"\n"
                     "Allow 127.0.0.1\nUpstream http 127.0.0.1:" + QByteArray::number(upstreamPort) + " \".test\"\n" + more);
        config.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("/usr/bin/tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), config.fileName()});
        m_process.waitForStarted(10000);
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
    ~TestProxy() { stopProcess(m_process); }
    TestProxy(const TestProxy &) = delete;
    TestProxy &operator=(const TestProxy &) = delete;

    bool ready() const { return m_ready; }
    int port() const { return m_port; }
    QByteArray log() const
    {
        QFile file(m_dir.filePath(QStringLiteral("tinyproxy.log")));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }
    QByteArray output() { return m_process.readAll() + log(); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    bool m_ready = false;
};
