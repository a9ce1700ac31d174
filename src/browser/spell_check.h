#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWebEngineProfile;

namespace lumivane {

// The engine's dictionaries (.bdic, converted from the system's Hunspell ones
// at build time) live in share/lumivane/qtwebengine_dictionaries beside the
// real binary, which branded links share.
QString installedDictionaryFolder();

// Points the engine at the installed dictionaries. The engine reads the
// folder once, when it starts, so this runs before the first profile exists.
// A folder the environment names already is left as it is.
void useInstalledDictionaries();

// The folder the engine reads its dictionaries from, found as the engine
// finds it.
QString engineDictionaryFolder();

// The dictionary names (en-US for en-US.bdic) in `folder`.
QStringList dictionariesIn(const QString &folder);

struct SpellCheckChoice {
    QStringList languages; // as the engine names them (en-US); empty: spell-checking off
    QStringList problems; // one line per language asked for that has no dictionary
};

// `configured`: the deployment's languages (en_US or en-US), none to turn
// spell-checking off, or unset to follow the desktop (`localeName`, as
// QLocale::system().name() gives it). A language without its own dictionary
// takes one of the same language (en_GB → en-US), else is left out with a line;
// the desktop's "C" locale asks for nothing.
SpellCheckChoice chooseSpellCheckLanguages(const std::optional<QStringList> &configured, const QString &localeName,
                                           const QStringList &available);

// Turns spell-checking on in `profile` for `choice` (off when it holds no language).
void applySpellCheck(QWebEngineProfile *profile, const SpellCheckChoice &choice);

} // namespace lumivane
