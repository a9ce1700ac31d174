#pragma once

// Answers the application's sign-in dialogs as a user would: each with the
// next answer (a user name and password, or Cancel when there is none left or
// the answer is empty), noting what each dialog showed: its title and labels.

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QStringList>
#include <QTimer>

#include <optional>
#include <utility>

class SignInAnswerer {
public:
    using Answer = std::optional<std::pair<QString, QString>>;

    explicit SignInAnswerer(QList<Answer> answers) : m_answers(std::move(answers))
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { answer(); });
        m_timer.start(20);
    }

    // Title and labels of each dialog answered, joined with '|'.
    const QStringList &seen() const { return m_seen; }

private:
    void answer()
    {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != QLatin1String("signInDialog") || dialog->property("answered").toBool())
            return;
        dialog->setProperty("answered", true);
        QString text = dialog->windowTitle();
        for (const QLabel *label : dialog->findChildren<QLabel *>())
            text += QLatin1Char('|') + label->text();
        m_seen << text;
        const Answer next = m_answers.isEmpty() ? std::nullopt : m_answers.takeFirst();
        if (!next) {
            dialog->reject();
            return;
        }
        dialog->findChild<QLineEdit *>(QStringLiteral("user"))->setText(next->first);
        dialog->findChild<QLineEdit *>(QStringLiteral("password"))->setText(next->second);
        dialog->accept();
    }

    QList<Answer> m_answers;
    QStringList m_seen;
    QTimer m_timer;
};
