/*
 * Checks an application id part by part, returning the first problem found as a phrase to follow
 * the id's name, and derives a package name from an id.
 */
#include "config/app_identity.h"

#include <QStringList>

namespace lumivane {
namespace {

// QChar::isLetter() would also accept letters outside ASCII.
bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

std::optional<QString> appIdProblem(const QString &id)
{
    if (id.isEmpty())
        return QStringLiteral("is empty");
    if (id.size() > 255)
        return QStringLiteral("is longer than 255 characters");
    const QStringList parts = id.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return QStringLiteral("must be reverse-DNS with at least two parts, like com.example.App");
    for (const QString &part : parts) {
        // Must come before front(), which needs a non-empty part; "com..App" stops here.
        if (part.isEmpty())
            return QStringLiteral("has an empty part between dots");
        if (isAsciiDigit(part.front()))
            return QStringLiteral("has a part starting with a digit");
        for (const QChar c : part) {
            if (c == u'-')
                return QStringLiteral("contains \"-\" (use \"_\" instead)");
            if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'_')
                return QStringLiteral("may hold only ASCII letters, digits, \"_\" and dots");
        }
    }
    return std::nullopt;
}

QString packageNameForAppId(const QString &id)
{
    // For example, com.acme.My_Desk gives com.acme.my-desk; the dots stay.
    return id.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
}

} // namespace lumivane
