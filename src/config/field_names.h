#pragma once

#include <QString>
#include <QStringList>

class QJsonObject;

namespace lumivane {

// The known name closest to `name` (letter case ignored, then a few letters
// added, dropped or changed), or empty when none is close enough to be a slip.
QString nearestName(const QString &name, const QStringList &known);

// One line per field of `object` that is not in `known`, in the object's
// order: "<source>: unknown field maxDownloadByte (did you mean
// maxDownloadBytes?)". Names only, never values.
QStringList unknownFieldProblems(const QJsonObject &object, const QStringList &known, const QString &source);

} // namespace lumivane
