#pragma once

#include "security/key_part_client.h"

#include <QWidget>

class QPushButton;

namespace lumivane {

// Shown instead of the service when no session key could be had: says so in
// plain words, names the host the key part comes from (nothing secret), and
// offers a new run (one key-part attempt per run) or quitting.
class KeyFailureView : public QWidget {
    Q_OBJECT
public:
    // `appName` is the caption base; `keyHost` the host of the key-part address
    // (may be empty when the address is missing); `problem` why the key part
    // could not be had, else `detail` (the signer's reason) is shown.
    KeyFailureView(const QString &appName, const QString &keyHost, const QString &detail,
                   const KeyPartProblem &problem = {}, QWidget *parent = nullptr);

    QPushButton *restartButton() const { return m_restart; }
    QPushButton *quitButton() const { return m_quit; }

signals:
    void restartRequested();
    void quitRequested();

private:
    QPushButton *m_restart;
    QPushButton *m_quit;
};

} // namespace lumivane
