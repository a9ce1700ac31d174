#include "config/field_names.h"

#include "core/diagnostic_log.h"

#include <QJsonObject>

#include <algorithm>
#include <vector>

namespace lumivane {
namespace {

// Levenshtein distance on lower-cased names: "signinDomains" is 0 from "signInDomains".
qsizetype distance(const QString &a, const QString &b)
{
    const QString x = a.toLower();
    const QString y = b.toLower();
    std::vector<qsizetype> row(std::size_t(y.size()) + 1);
    for (qsizetype j = 0; j <= y.size(); ++j)
        row[std::size_t(j)] = j;
    for (qsizetype i = 1; i <= x.size(); ++i) {
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= y.size(); ++j) {
            const qsizetype above = row[std::size_t(j)];
            const qsizetype change = diagonal + (x[i - 1] == y[j - 1] ? 0 : 1);
            row[std::size_t(j)] = std::min({above + 1, row[std::size_t(j - 1)] + 1, change});
            diagonal = above;
        }
    }
    return row[std::size_t(y.size())];
}

} // namespace

QString nearestName(const QString &name, const QStringList &known)
{
    QString best;
    qsizetype bestDistance = 0;
    for (const QString &candidate : known) {
        const qsizetype d = distance(name, candidate);
        if (best.isEmpty() || d < bestDistance) {
            best = candidate;
            bestDistance = d;
        }
    }
    // A slip changes a few letters; more than a third of the name is another word.
    const qsizetype allowed = std::max<qsizetype>(2, std::max(name.size(), best.size()) / 3);
    return !best.isEmpty() && bestDistance <= allowed ? best : QString();
}

QStringList unknownFieldProblems(const QJsonObject &object, const QStringList &known, const QString &source)
{
    QStringList problems;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString name = it.key();
        if (known.contains(name))
            continue;
        // A name with a line break in it must not split the line.
        QString line = QStringLiteral("%1: unknown field %2").arg(source, DiagnosticLog::oneLine(name));
        if (const QString near = nearestName(name, known); !near.isEmpty())
            line += QStringLiteral(" (did you mean %1?)").arg(near);
        problems << line;
    }
    return problems;
}

} // namespace lumivane
