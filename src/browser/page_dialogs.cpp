/*
 * Shows a page's alert, confirm and prompt dialogs under the title of its origin, and gives the
 * engine's leave-page question its own Leave/Stay box. That question arrives through confirm,
 * which passes it to askToLeave; the answer is kept in m_leaveAgreed until takeLeaveAgreement
 * consumes it or forgetAgreements clears it.
 */
#include "browser/page_dialogs.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <utility>

namespace lumivane {
namespace {

QString originText(const QUrl &origin)
{
    return origin.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// Looks the sentence up in the engine's translation context, so the comparison follows the
// installed language.
bool isLeavePageQuestion(const QString &message)
{
    // The engine asks its leave-page question through the confirm dialog, in these words.
    return message
        == QCoreApplication::translate("QWebEnginePage",
                                       "Are you sure you want to leave this page? Changes that you made may not be saved.");
}

} // namespace

void PageDialogs::alert(QWidget *parent, const QUrl &origin, const QString &message)
{
    QMessageBox::information(parent, originText(origin), message);
}

bool PageDialogs::confirm(QWidget *parent, const QUrl &origin, const QString &message)
{
    if (isLeavePageQuestion(message))
        return askToLeave(parent, origin);
    return QMessageBox::question(parent, originText(origin), message, QMessageBox::Ok | QMessageBox::Cancel)
        == QMessageBox::Ok;
}

bool PageDialogs::prompt(QWidget *parent, const QUrl &origin, const QString &message, const QString &defaultValue,
                         QString *result)
{
    bool ok = false;
    const QString answer =
        QInputDialog::getText(parent, originText(origin), message, QLineEdit::Normal, defaultValue, &ok);
    // A cancelled prompt leaves *result untouched, and `ok` tells it from an empty answer.
    if (ok && result)
        *result = answer;
    return ok;
}

bool PageDialogs::takeLeaveAgreement()
{
    // Reading clears the flag, so one agreement serves one caller.
    return std::exchange(m_leaveAgreed, false);
}

void PageDialogs::forgetAgreements()
{
    m_leaveAgreed = false;
    m_answerNextLeave = false;
}

bool PageDialogs::askToLeave(QWidget *parent, const QUrl &origin)
{
    // Signing replaces a navigation with a new one: the user is asked once for both.
    if (std::exchange(m_answerNextLeave, false))
        return true;
    QMessageBox box(QMessageBox::Question, originText(origin),
                    QCoreApplication::translate("SecurePage", "Leave this page? Changes you made may not be saved."),
                    QMessageBox::NoButton, parent);
    QPushButton *leave = box.addButton(QCoreApplication::translate("SecurePage", "Leave"), QMessageBox::AcceptRole);
    // Stay is the default, so pressing Enter at once keeps the page.
    box.setDefaultButton(box.addButton(QCoreApplication::translate("SecurePage", "Stay"), QMessageBox::RejectRole));
    // exec runs a nested event loop; the flag marks that the question is open meanwhile.
    m_asking = true;
    box.exec();
    m_asking = false;
    // Anything but the Leave button, closing the box included, counts as a refusal.
    m_leaveAgreed = box.clickedButton() == leave;
    if (!m_leaveAgreed)
        ++m_leaveRefusals;
    return m_leaveAgreed;
}

} // namespace lumivane
