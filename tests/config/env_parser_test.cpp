#include "config/env_parser.h"

#include "developer_log_capture.h"

#include <gtest/gtest.h>

using namespace lumivane;

namespace {

struct ParseCase {
    const char *line;
    const char *key;
    ConfigValue expected;
};

void PrintTo(const ParseCase &c, std::ostream *os)
{
    *os << c.line;
}

class ParserClassifies : public testing::TestWithParam<ParseCase> {};

TEST_P(ParserClassifies, OneLine)
{
    const auto &c = GetParam();
    const ConfigMap map = EnvParser(QString::fromUtf8(c.line)).output();
    const auto value = map.value(QString::fromUtf8(c.key));
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->index(), c.expected.index());
    EXPECT_TRUE(*value == c.expected);
}

const QString text(const char *s)
{
    return QString::fromUtf8(s);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ParserClassifies,
    testing::Values(
        ParseCase{"A=1", "A", std::int64_t(1)}, ParseCase{"A=-7", "A", std::int64_t(-7)},
        ParseCase{"A=+7", "A", std::int64_t(7)}, ParseCase{"A=1.5", "A", 1.5}, ParseCase{"A=1e3", "A", 1000.0},
        ParseCase{"A=.5", "A", 0.5}, ParseCase{"A=2.", "A", 2.0},
        ParseCase{"A=9223372036854775807", "A", std::int64_t(9223372036854775807LL)},
        ParseCase{"A=-9223372036854775808", "A", std::numeric_limits<std::int64_t>::min()},
        ParseCase{"A=9223372036854775808", "A", 9223372036854775808.0}, // too big for 64 bits: a real
        ParseCase{"A=true", "A", true}, ParseCase{"A=false", "A", false}, ParseCase{"A=True", "A", text("True")},
        ParseCase{"A= x ", "A", text("x")}, ParseCase{"A=a=b", "A", text("a=b")}, ParseCase{"A=", "A", text("")},
        ParseCase{"A=\"quoted\"", "A", text("\"quoted\"")}, ParseCase{"A=1 # note", "A", text("1 # note")},
        ParseCase{"A=0x10", "A", text("0x10")}, ParseCase{"A=inf", "A", text("inf")},
        ParseCase{"A=nan", "A", text("nan")}, ParseCase{"A=1e999", "A", text("1e999")},
        ParseCase{"A=1_000", "A", text("1_000")}, ParseCase{"A=12ab", "A", text("12ab")},
        ParseCase{" A =1", "A", std::int64_t(1)}, ParseCase{"=5", "", std::int64_t(5)},
        ParseCase{"URL=https://x.example/p?a=1&b=2", "URL", text("https://x.example/p?a=1&b=2")},
        ParseCase{"G=Grüße 💡", "G", text("Grüße 💡")}));

TEST(Parser, CommentsBlankAndEqualsLessLinesAreSkipped)
{
    const ConfigMap map = EnvParser(QStringLiteral("#A=1\n   # B=2\n\n   \nnoequals\nC=3")).output();
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.entries()[0].first, QStringLiteral("C"));
}

TEST(Parser, LaterLineWinsAndOrderIsFirstAppearance)
{
    const ConfigMap map = EnvParser(QStringLiteral("K=1\nJ=x\nK=2")).output();
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.entries()[0].first, QStringLiteral("K"));
    EXPECT_TRUE(*map.value(QStringLiteral("K")) == ConfigValue(std::int64_t(2)));
}

struct DuplicateCase {
    const char *name;
    const char *text;
    QStringList expected;
};

void PrintTo(const DuplicateCase &c, std::ostream *os)
{
    *os << c.name;
}

class DuplicateKeys : public testing::TestWithParam<DuplicateCase> {};

// Keys as the parser finds them, lines as the deployer's editor counts them.
TEST_P(DuplicateKeys, EachRepeatIsOneLineWithBothLineNumbers)
{
    const DuplicateCase &c = GetParam();
    EXPECT_EQ(duplicateKeyProblems(QString::fromUtf8(c.text)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DuplicateKeys,
    testing::Values(
        DuplicateCase{"none", "A=1\nB=2\n# A=3\n", {}},
        DuplicateCase{"later_line", "K=1\nJ=x\nK=2", {"duplicate key K on line 3 (first on line 1; the later line wins)"}},
        DuplicateCase{"spaces_around_key", "K=1\n  K  = 2\n", {"duplicate key K on line 2 (first on line 1; the later line wins)"}},
        DuplicateCase{"leading_blank_lines_counted", "\n\nK=1\r\nK=2\r\n",
                      {"duplicate key K on line 4 (first on line 3; the later line wins)"}},
        DuplicateCase{"three_times", "K=1\nK=2\nK=3\n",
                      {"duplicate key K on line 2 (first on line 1; the later line wins)",
                       "duplicate key K on line 3 (first on line 1; the later line wins)"}},
        DuplicateCase{"empty_key", "=1\n=2\n", {"duplicate key \"\" on line 2 (first on line 1; the later line wins)"}},
        DuplicateCase{"comment_and_no_equals_ignored", "K\nK\n#K=1\nK=1\n", {}},
        DuplicateCase{"letter_case_differs", "k=1\nK=2\n", {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Parser, CrlfParsesLikeLf)
{
    const ConfigMap lf = EnvParser(QStringLiteral("A=1\nB=two\nC=1.5\n")).output();
    const ConfigMap crlf = EnvParser(QStringLiteral("A=1\r\nB=two\r\nC=1.5\r\n")).output();
    ASSERT_EQ(lf.size(), crlf.size());
    for (std::size_t i = 0; i < lf.size(); ++i) {
        EXPECT_EQ(lf.entries()[i].first, crlf.entries()[i].first);
        EXPECT_TRUE(lf.entries()[i].second == crlf.entries()[i].second);
    }
}

TEST(Parser, EmptyTextGivesEmptyMapAndLogsNothing)
{
    DeveloperLogCapture log;
    EXPECT_TRUE(EnvParser(QString()).output().empty());
    EXPECT_TRUE(EnvParser(QStringLiteral("  \n\n ")).output().empty());
    EXPECT_TRUE(log.messages.isEmpty());
}

} // namespace
