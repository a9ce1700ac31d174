#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace lumivane {

class PermissionStore;

// The answers the user gave sites, to look over and change: each origin and
// what it asked for, allowed or denied; Allow, Deny and Forget act on the
// chosen line. A forgotten answer makes the site ask again next time.
class SitePermissionsDialog : public QDialog {
    Q_OBJECT
public:
    SitePermissionsDialog(PermissionStore *store, QWidget *parent = nullptr);

    // What each line shows: "origin | Camera | Denied", for tests and accessibility tools.
    QStringList lines() const;

signals:
    // An answer was changed or forgotten; `capability` as the answers file names it.
    void answerChanged(const QString &origin, const QString &capability);

private:
    void fill();
    void change(bool forget, bool allowed);
    void updateButtons();

    PermissionStore *m_store;
    QTreeWidget *m_list;
    QLabel *m_empty;
    QLabel *m_problem;
    QPushButton *m_allow;
    QPushButton *m_deny;
    QPushButton *m_forget;
};

} // namespace lumivane
