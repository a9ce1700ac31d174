#pragma once

#include <QJsonArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

struct RefServiceSecrets {
    QString authorization = QStringLiteral("auth-7f3c9e21b04d");
    QString sk = QStringLiteral("srv-9d2e7a41c8");
    QString appKeyPart = QStringLiteral("4815162342");
};

// The project's reference service, run as a real process on 127.0.0.1.
class RefService {
public:
    using Secrets = RefServiceSecrets;

    explicit RefService(QStringList extraArguments = {}, Secrets secrets = Secrets());
    ~RefService();

    bool started() const { return m_port > 0; }
    int port() const { return m_port; }
    QString url(const QString &host, const QString &path) const;
    const Secrets &secrets() const { return m_secrets; }
    QJsonArray journal() const;
    QString output() const;

private:
    Secrets m_secrets;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    QString m_scheme = QStringLiteral("http");
};
