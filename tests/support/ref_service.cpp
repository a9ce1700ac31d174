#include "ref_service.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

RefService::RefService(QStringList extraArguments, Secrets secrets) : m_secrets(std::move(secrets))
{
    const QString secretsPath = m_dir.filePath(QStringLiteral("secrets.json"));
    QFile file(secretsPath);
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("authorization"), m_secrets.authorization},
                                         {QStringLiteral("sk"), m_secrets.sk},
                                         {QStringLiteral("appKeyPart"), m_secrets.appKeyPart}})
                   .toJson());
    file.close();

    m_process = std::make_unique<QProcess>();
    m_process->start(QStringLiteral(LUMIVANE_BIN_DIR "/lumivane-refservice"),
                     QStringList{QStringLiteral("--secrets"), secretsPath, QStringLiteral("--port"), QStringLiteral("0")}
                         + extraArguments);
    if (!m_process->waitForStarted(5000))
        return;
    static const QRegularExpression first(QStringLiteral("^listening on (https?)://127\\.0\\.0\\.1:(\\d+)"));
    while (m_process->waitForReadyRead(5000) || m_process->canReadLine()) {
        if (!m_process->canReadLine())
            continue;
        const auto match = first.match(QString::fromUtf8(m_process->readLine()));
        if (match.hasMatch()) {
            m_scheme = match.captured(1);
            m_port = match.captured(2).toInt();
        }
        break;
    }
}

RefService::~RefService()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(3000))
            m_process->kill();
        m_process->waitForFinished(3000);
    }
}

QString RefService::url(const QString &host, const QString &path) const
{
    return QStringLiteral("%1://%2:%3%4").arg(m_scheme, host).arg(m_port).arg(path);
}

QJsonArray RefService::journal() const
{
    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(url(QStringLiteral("127.0.0.1"), QStringLiteral("/__journal")))));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonArray entries = QJsonDocument::fromJson(reply->readAll()).array();
    reply->deleteLater();
    return entries;
}

QString RefService::output() const
{
    return QString::fromUtf8(m_process->readAllStandardOutput() + m_process->readAllStandardError());
}
