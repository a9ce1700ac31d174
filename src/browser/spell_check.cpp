/*
 * Finds the folder of .bdic files, matches the languages asked for against the names in it and
 * hands the result to a profile. The environment variable ties the folder functions together: once
 * useInstalledDictionaries() has set it, engineDictionaryFolder() returns that same folder. The
 * names from dictionariesIn() are what chooseSpellCheckLanguages() takes as available, and its
 * choice goes to applySpellCheck().
 */
#include "browser/spell_check.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QWebEngineProfile>

namespace lumivane {
namespace {

const QLatin1String kDictionaryFolderName("qtwebengine_dictionaries");
const char kDictionaryPathVariable[] = "QTWEBENGINE_DICTIONARIES_PATH";

// en_US and en-us both name the dictionary en-US.bdic.
QString engineName(const QString &language)
{
    // The copy is needed because replace() changes the string in place. split() yields at least
    // one part, so parts[0] exists even for an empty name. Only a two-letter second part is
    // raised: EN_us becomes en-US, while sr_Latn becomes sr-Latn.
    QStringList parts = QString(language).replace(QLatin1Char('_'), QLatin1Char('-')).split(QLatin1Char('-'));
    parts[0] = parts[0].toLower();
    if (parts.size() > 1 && parts[1].size() == 2)
        parts[1] = parts[1].toUpper();
    return parts.join(QLatin1Char('-'));
}

QString languageOf(const QString &name)
{
    return name.section(QLatin1Char('-'), 0, 0);
}

} // namespace

QString installedDictionaryFolder()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/lumivane/") + kDictionaryFolderName);
}

void useInstalledDictionaries()
{
    if (!qEnvironmentVariableIsEmpty(kDictionaryPathVariable))
        return;
    const QString folder = installedDictionaryFolder();
    // Without the folder the variable stays unset, which leaves the engine its other places to
    // look.
    if (QFileInfo(folder).isDir())
        qputenv(kDictionaryPathVariable, QFile::encodeName(folder));
}

QString engineDictionaryFolder()
{
    // The engine's own order: the variable alone if set, else beside the
    // executable, else in Qt's data folder.
    if (!qEnvironmentVariableIsEmpty(kDictionaryPathVariable))
        return qEnvironmentVariable(kDictionaryPathVariable);
    const QStringList candidates{QCoreApplication::applicationDirPath() + QLatin1Char('/') + kDictionaryFolderName,
                                 QLibraryInfo::path(QLibraryInfo::DataPath) + QLatin1Char('/') + kDictionaryFolderName};
    for (const QString &candidate : candidates) {
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return {};
}

QStringList dictionariesIn(const QString &folder)
{
    // QDir takes an empty path as the working directory, whose files must not count as
    // dictionaries.
    if (folder.isEmpty())
        return {};
    QStringList names;
    // Sorting by name makes the fallback to another dictionary of the same language predictable.
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.bdic")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo &file : files)
        names << file.completeBaseName();
    return names;
}

SpellCheckChoice chooseSpellCheckLanguages(const std::optional<QStringList> &configured, const QString &localeName,
                                           const QStringList &available)
{
    SpellCheckChoice choice;
    QStringList wanted;
    if (configured) {
        wanted = *configured;
    } else if (!localeName.isEmpty() && localeName != QLatin1String("C")) {
        wanted << localeName;
    }
    for (const QString &language : std::as_const(wanted)) {
        const QString name = engineName(language);
        QString found = available.contains(name) ? name : QString();
        // Runs only when there is no exact match and stops at the first name of the same language:
        // en-GB with de-DE, en-AU and en-US available takes en-AU.
        for (auto it = available.cbegin(); found.isEmpty() && it != available.cend(); ++it) {
            if (languageOf(*it) == languageOf(name))
                found = *it;
        }
        // Two wishes can end at one dictionary, as en_GB and en_US do when only en-US exists; it
        // is listed once.
        if (found.isEmpty())
            choice.problems << QStringLiteral("no spelling dictionary for %1; text in that language is not checked").arg(name);
        else if (!choice.languages.contains(found))
            choice.languages << found;
    }
    return choice;
}

void applySpellCheck(QWebEngineProfile *profile, const SpellCheckChoice &choice)
{
    profile->setSpellCheckLanguages(choice.languages);
    profile->setSpellCheckEnabled(!choice.languages.isEmpty());
}

} // namespace lumivane
