/*
 * Limits which addresses may be passed to the desktop, writes origins in one normal form, and
 * tracks whether a recent user gesture can still be spent. UserActivation keeps one gesture at a
 * time: userActed() starts it, locate() may reassign it to another part of the page, and a
 * successful spend ends it.
 */
#include "policy/launch_rules.h"

#include <QDateTime>
#include <QStringList>

namespace lumivane {

QUrl launchableAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return url;
    if (scheme != QLatin1String("mailto"))
        return {};
    // Mail programs attach whatever local file such a parameter names.
    QStringList kept;
    // Split while still encoded, so an encoded ampersand inside a value does not start a new
    // parameter. Names are decoded and lowercased only for the comparison: "subject=Hi&%41ttach=x"
    // keeps just "subject=Hi".
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString &item : query.split(QLatin1Char('&'))) {
        const QString name = QUrl::fromPercentEncoding(item.section(QLatin1Char('='), 0, 0).toUtf8()).toLower();
        if (name != QLatin1String("attach") && name != QLatin1String("attachment"))
            kept << item;
    }
    QUrl cleaned(url);
    if (url.hasQuery())
        cleaned.setQuery(kept.join(QLatin1Char('&')).isEmpty() ? QString() : kept.join(QLatin1Char('&')), QUrl::StrictMode);
    return cleaned;
}

QString originText(const QUrl &url)
{
    if (url.host().isEmpty())
        return {};
    QString text = url.scheme().toLower() + QStringLiteral("://") + url.host(QUrl::FullyEncoded).toLower();
    const int port = url.port();
    const bool usual = (port == 80 && url.scheme() == QLatin1String("http")) || (port == 443 && url.scheme() == QLatin1String("https"));
    if (port != -1 && !usual)
        text += QLatin1Char(':') + QString::number(port);
    return text;
}

UserActivation::UserActivation(Clock clock) : m_clock(std::move(clock)) {}

std::int64_t UserActivation::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

void UserActivation::userActed(const PagePart &where)
{
    m_actedAt = now();
    m_active = true;
    m_where = where;
}

void UserActivation::locate(const PagePart &where)
{
    m_where = where;
}

bool UserActivation::isActiveFor(const PagePart &who) const
{
    return isActive() && m_where == who;
}

bool UserActivation::spendFor(const PagePart &who)
{
    if (!isActiveFor(who))
        return false;
    m_active = false;
    return true;
}

bool UserActivation::isActive() const
{
    // The limit is inclusive: a gesture at 1000 ms still counts at 6000 and no longer at 6001.
    return m_active && now() - m_actedAt <= kLifetimeMs;
}

bool UserActivation::spendAny()
{
    if (!isActive())
        return false;
    m_active = false;
    return true;
}

} // namespace lumivane
