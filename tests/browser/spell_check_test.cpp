// Which dictionaries the engine is given, from the deployment's list or the
// desktop's language and what is installed.
#include "browser/spell_check.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

using namespace lumivane;

namespace {

struct LanguageCase {
    const char *name;
    std::optional<QStringList> configured;
    const char *locale;
    QStringList languages;
    int problems;
};

void PrintTo(const LanguageCase &c, std::ostream *os)
{
    *os << c.name;
}

class SpellCheckLanguages : public testing::TestWithParam<LanguageCase> {};

TEST_P(SpellCheckLanguages, FollowTheDeploymentElseTheDesktop)
{
    const LanguageCase &c = GetParam();
    const QStringList installed{QStringLiteral("de-DE"), QStringLiteral("en-GB"), QStringLiteral("en-US"), QStringLiteral("fr")};
    const SpellCheckChoice choice = chooseSpellCheckLanguages(c.configured, QLatin1String(c.locale), installed);
    EXPECT_EQ(choice.languages, c.languages);
    EXPECT_EQ(choice.problems.size(), c.problems) << choice.problems.join(QLatin1Char('|')).toStdString();
}

const QStringList kNone;

INSTANTIATE_TEST_SUITE_P(
    Choices, SpellCheckLanguages,
    testing::Values(
        LanguageCase{"DesktopLanguage", std::nullopt, "en_US", {QStringLiteral("en-US")}, 0},
        LanguageCase{"DesktopRegionWithoutItsDictionaryTakesItsLanguage", std::nullopt, "fr_CA", {QStringLiteral("fr")}, 0},
        LanguageCase{"DesktopLanguageWithoutAnyDictionary", std::nullopt, "ja_JP", {}, 1},
        LanguageCase{"CLocaleAsksForNothing", std::nullopt, "C", {}, 0},
        LanguageCase{"DeploymentOverridesTheDesktop", QStringList{QStringLiteral("de_DE"), QStringLiteral("en-gb")}, "en_US",
                     {QStringLiteral("de-DE"), QStringLiteral("en-GB")}, 0},
        LanguageCase{"EmptyListTurnsItOff", kNone, "en_US", {}, 0},
        LanguageCase{"MissingOnesAreLeftOutWithALine", QStringList{QStringLiteral("nl_NL"), QStringLiteral("en_US")}, "en_US",
                     {QStringLiteral("en-US")}, 1},
        LanguageCase{"AskedTwiceGivenOnce", QStringList{QStringLiteral("en_US"), QStringLiteral("en-US")}, "C",
                     {QStringLiteral("en-US")}, 0}),
    [](const testing::TestParamInfo<LanguageCase> &info) { return std::string(info.param.name); });

TEST(SpellCheckDictionaries, AreTheBdicFilesOfTheFolder)
{
    QTemporaryDir folder;
    for (const char *name : {"en-US.bdic", "de-DE.bdic", "en_US.dic", "notes.txt"}) {
        QFile file(folder.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(dictionariesIn(folder.path()), (QStringList{QStringLiteral("de-DE"), QStringLiteral("en-US")}));
    EXPECT_TRUE(dictionariesIn(QString()).isEmpty());
    EXPECT_TRUE(dictionariesIn(folder.filePath(QStringLiteral("absent"))).isEmpty());
}

} // namespace
