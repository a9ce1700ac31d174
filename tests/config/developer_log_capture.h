#pragma once

#include <QLoggingCategory>
#include <QStringList>

// Turns the developer log on and collects its messages while alive.
class DeveloperLogCapture {
public:
    DeveloperLogCapture()
    {
        current() = this;
        QLoggingCategory::setFilterRules(QStringLiteral("lumivane.developer.debug=true"));
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &message) {
            if (current() && context.category && QByteArray(context.category) == "lumivane.developer")
                current()->messages << message;
        });
    }
    ~DeveloperLogCapture()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
        current() = nullptr;
    }
    QStringList messages;

private:
    static DeveloperLogCapture *&current()
    {
        static DeveloperLogCapture *instance = nullptr;
        return instance;
    }
    QtMessageHandler m_previous;
};
