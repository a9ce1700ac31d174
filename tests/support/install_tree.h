#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A throw-away installation: bin/lumivane beside share/lumivane/ with its
// assets and deployment.json, plus a home folder for the run.
class InstallTree {
public:
    struct Deployment {
        QString passphrase = QStringLiteral("pp-1d9f0b7e5a3c");
        QString authorization = QStringLiteral("auth-7f3c9e21b04d");
        QString serviceDomain = QStringLiteral("app.localhost");
        QString videoSiteDomain = QStringLiteral("video.localhost");
        QString podcastSiteDomain = QStringLiteral("podcasts.localhost");
        int keyPartTimeoutMs = 0; // 0: left out
        QJsonObject extraFields; // added as they are (fields of a newer version, slips)
    };

    InstallTree();

    void writeDeployment(const Deployment &deployment);
    // Seals `plaintext` with `passphrase` into the configuration asset.
    void writeConfiguration(const QString &plaintext, const QString &passphrase);
    void removeConfiguration();

    QString root() const { return m_dir.path(); }
    QString dataDirectory() const { return root() + QStringLiteral("/share/lumivane"); }
    QString executable() const { return root() + QStringLiteral("/bin/lumivane"); }
    QString home() const { return root() + QStringLiteral("/home"); }

private:
    QTemporaryDir m_dir;
};

// Fails the current test when any secret occurs in `text`.
void expectNoSecrets(const QString &text, const QStringList &secrets);
