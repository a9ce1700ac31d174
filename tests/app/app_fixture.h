#pragma once

#include "app_run.h"
#include "install_tree.h"
#include "ref_service.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QStringList>
#include <QThread>
#include <memory>

#include <gtest/gtest.h>

// The real application from a throw-away installation, against a real
// reference service; every test's output is scanned for the deployment's secrets.
inline const QString kApk = QStringLiteral("4815162342");

class AppTest : public testing::Test {
protected:
    // A deployment whose configuration points at `service`.
    // The key part comes from `keyEndpoint` when given.
    void deploy(const RefService &service, InstallTree::Deployment deployment = {},
                const QString &startPath = QStringLiteral("/home"), const QString &keyEndpoint = {})
    {
        ASSERT_TRUE(service.started()) << service.output().toStdString();
        m_deployment = deployment;
        m_tree.writeDeployment(deployment);
        m_tree.writeConfiguration(
            QStringLiteral("WEB_URL=%1\nA_P_K=%2\nLOGOUT_ENDPOINT=%3\n")
                .arg(service.url(QStringLiteral("app.localhost"), startPath), kApk,
                     keyEndpoint.isEmpty() ? service.url(QStringLiteral("127.0.0.1"), QStringLiteral("/key-part")) : keyEndpoint),
            deployment.passphrase);
        m_secrets = {deployment.passphrase, deployment.authorization, service.secrets().sk, kApk,
                     kApk + service.secrets().sk};
    }

    void TearDown() override
    {
        if (m_run) {
            m_run->stop();
            expectNoSecrets(m_run->lines().join(QLatin1Char('\n')) + m_run->errorText(), m_secrets);
        }
    }

    AppRun &start()
    {
        m_run = std::make_unique<AppRun>(m_tree);
        return *m_run;
    }

    // The window stays up after start-up reported its failure, and its event
    // loop still answers: it tells a second start that it raised its window,
    // and a termination request closes it cleanly.
    void expectStillRunning(AppRun &run)
    {
        EXPECT_EQ(askToRaise(run), QByteArray("raised\n")) << run.errorText().toStdString();
        run.lines();
        ASSERT_TRUE(run.isRunning()) << run.errorText().toStdString();
        run.stop();
        EXPECT_EQ(run.waitForExit(), 0);
    }

    // Asks the running instance through its socket, as a second start does, until
    // it answers that its window is up ("starting" before that); the last answer.
    QByteArray askToRaise(AppRun &run, int timeoutMs = 30000) const
    {
        const QDeadlineTimer deadline(timeoutMs);
        const auto remaining = [&] { return int(qMax<qint64>(1, deadline.remainingTime())); };
        QByteArray answer;
        while (!deadline.hasExpired() && run.isRunning()) {
            QLocalSocket socket;
            socket.connectToServer(supportFolder() + QStringLiteral("/instance.socket"));
            answer.clear();
            if (socket.waitForConnected(qMin(1000, remaining()))) {
                socket.write("raise\n");
                socket.waitForBytesWritten(remaining());
                while (!answer.contains('\n') && socket.waitForReadyRead(remaining()))
                    answer += socket.readAll();
                if (answer == "raised\n")
                    return answer;
            }
            // Not listening yet, or no window yet: ask again shortly.
            QThread::msleep(50);
        }
        return answer;
    }

    // Where the single-instance lock and the engine's data live for this tree.
    QString supportFolder() const { return m_tree.home() + QStringLiteral("/.local/share/Lumivane"); }

    InstallTree m_tree;
    InstallTree::Deployment m_deployment;
    QStringList m_secrets;
    std::unique_ptr<AppRun> m_run;
};

