#include "install_tree.h"

#include "config/env_encryption.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

} // namespace

InstallTree::InstallTree()
{
    QDir().mkpath(root() + QStringLiteral("/bin"));
    QDir().mkpath(home());
    QFile::copy(QStringLiteral(LUMIVANE_BIN_DIR "/lumivane"), executable());
    QFile::setPermissions(executable(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(dataDirectory() + QStringLiteral("/assets/images"));
    QFile::copy(QStringLiteral(LUMIVANE_SOURCE_DIR "/assets/images/logo_t.png"),
                dataDirectory() + QStringLiteral("/assets/images/logo_t.png"));
}

void InstallTree::writeDeployment(const Deployment &d)
{
    QJsonObject object{{QStringLiteral("configPassphrase"), d.passphrase},
                       {QStringLiteral("keyPartAuthorization"), d.authorization},
                       {QStringLiteral("serviceDomain"), d.serviceDomain},
                       {QStringLiteral("videoSiteDomain"), d.videoSiteDomain},
                       {QStringLiteral("podcastSiteDomain"), d.podcastSiteDomain}};
    if (d.keyPartTimeoutMs > 0)
        object.insert(QStringLiteral("keyPartTimeoutMs"), d.keyPartTimeoutMs);
    for (auto it = d.extraFields.constBegin(); it != d.extraFields.constEnd(); ++it)
        object.insert(it.key(), it.value());
    writeFile(dataDirectory() + QStringLiteral("/deployment.json"), QJsonDocument(object).toJson());
}

void InstallTree::writeConfiguration(const QString &plaintext, const QString &passphrase)
{
    const lumivane::EnvEncryption encryption{lumivane::Secret(passphrase.toUtf8())};
    writeFile(dataDirectory() + QStringLiteral("/assets/env/.env"), encryption.encrypt(plaintext.toUtf8()));
}

void InstallTree::removeConfiguration()
{
    QFile::remove(dataDirectory() + QStringLiteral("/assets/env/.env"));
}

void expectNoSecrets(const QString &text, const QStringList &secrets)
{
    for (const QString &secret : secrets) {
        if (!secret.isEmpty()) {
            EXPECT_FALSE(text.contains(secret)) << "a secret reached the output: " << secret.left(3).toStdString() << "…";
        }
    }
}
