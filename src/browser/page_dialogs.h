#pragma once

#include <QString>
#include <QUrl>

class QWidget;

namespace lumivane {

// The page's own dialogs (alert, confirm, prompt) and its leave-page question.
// Titled with the page's origin: its address carries its signature.
class PageDialogs {
public:
    void alert(QWidget *parent, const QUrl &origin, const QString &message);
    bool confirm(QWidget *parent, const QUrl &origin, const QString &message);
    bool prompt(QWidget *parent, const QUrl &origin, const QString &message, const QString &defaultValue,
                QString *result);

    // Signing replaces a navigation the user agreed to leave for with another:
    // `keepAgreement` answers the next leave-page question for the user.
    bool takeLeaveAgreement();
    void keepAgreement(bool agreed) { m_answerNextLeave = agreed; }
    // A page finished loading: no question is pending any longer.
    void forgetAgreements();

    // Counts leave-page questions the user answered "Stay", and whether one is on screen now.
    int leaveRefusals() const { return m_leaveRefusals; }
    bool isAsking() const { return m_asking; }

private:
    bool askToLeave(QWidget *parent, const QUrl &origin);

    bool m_leaveAgreed = false;
    bool m_answerNextLeave = false;
    bool m_asking = false;
    int m_leaveRefusals = 0;
};

} // namespace lumivane
