#pragma once

#include "desktop/permissions/engine_permission.h"

#include <QString>
#include <functional>

class QDialog;
class QWidget;

namespace lumivane {

// Asks the user whether `origin` may use `capability`, without blocking: the
// answer comes to `answered` once. Allow or Deny is an answer to remember;
// a prompt dismissed (Escape, its window closed) denies for now only.
// The prompt belongs to `parent` and goes with it; its caption is `appName`.
struct PermissionAnswer {
    bool allowed = false;
    bool chosen = false; // a button was pressed, not the prompt dismissed
};
QDialog *askPermission(QWidget *parent, const QString &appName, const QString &origin, Capability capability,
                       std::function<void(PermissionAnswer)> answered);

} // namespace lumivane
