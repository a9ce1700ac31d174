#pragma once

#include <QString>
#include <exception>
#include <string>

namespace lumivane {

// A failure with a message. Its text form, used whenever it is logged or
// wrapped, is "Exception: " + message.
class Error : public std::exception {
public:
    explicit Error(QString message) : m_message(std::move(message)), m_what(text().toStdString()) {}

    const QString &message() const { return m_message; }
    QString text() const { return QStringLiteral("Exception: ") + m_message; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    std::string m_what;
};

} // namespace lumivane
