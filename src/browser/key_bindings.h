#pragma once

#include <QKeySequence>
#include <QList>

namespace lumivane {

// The desktop's bindings for `standard`, then `more` where not among them:
// the same key twice in one action would make Qt call it ambiguous.
QList<QKeySequence> standardKeysAnd(QKeySequence::StandardKey standard, const QList<QKeySequence> &more = {});

} // namespace lumivane
