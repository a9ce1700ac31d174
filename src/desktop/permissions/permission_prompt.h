#pragma once

#include <QString>
#include <QWebEnginePage>
#include <functional>

class QDialog;
class QWidget;

namespace lumivane {

// How a capability is named in the answers file ("notifications", "camera", ...).
QString capabilityName(QWebEnginePage::Feature feature);

// Asks the user whether `origin` may use `feature`, without blocking: the
// answer comes to `answered` once. Allow or Deny is an answer to remember;
// a prompt dismissed (Escape, its window closed) denies for now only.
// The prompt belongs to `parent` and goes with it.
struct PermissionAnswer {
    bool allowed = false;
    bool chosen = false; // a button was pressed, not the prompt dismissed
};
QDialog *askPermission(QWidget *parent, const QString &origin, QWebEnginePage::Feature feature,
                       std::function<void(PermissionAnswer)> answered);

} // namespace lumivane
