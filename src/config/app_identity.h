#pragma once

#include <QString>

#include <optional>

namespace lumivane {

// A branded installation's application id ("com.acme.Desk"). It names the
// desktop entry, the icon, the launcher, the per-user data folder and the
// single-instance lock, so it has to be valid as all of them at once: a
// D-Bus style reverse-DNS name of at least two parts made of ASCII letters,
// digits and "_", no part starting with a digit, at most 255 characters.
// Hyphens are refused because desktops and AppStream treat them as legacy.
// Returns why `id` is not one, or nothing when it is.
std::optional<QString> appIdProblem(const QString &id);

// The Debian package name for an id: lower case, "_" as "-".
QString packageNameForAppId(const QString &id);

} // namespace lumivane
