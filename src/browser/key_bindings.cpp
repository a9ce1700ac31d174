/*
 * Merges the platform's shortcuts for a standard action with extra ones, keeping the platform's
 * first.
 */
#include "browser/key_bindings.h"

namespace lumivane {

QList<QKeySequence> standardKeysAnd(QKeySequence::StandardKey standard, const QList<QKeySequence> &more)
{
    QList<QKeySequence> all = QKeySequence::keyBindings(standard);
    for (const QKeySequence &key : more) {
        // Testing the growing list also drops repeats within `more`.
        if (!all.contains(key))
            all << key;
    }
    return all;
}

} // namespace lumivane
