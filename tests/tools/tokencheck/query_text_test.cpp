/*
 * Runs parseQueryText over a table of raw query strings and compares the whole item list each
 * time, so decoding, repeated names, empty values and order are checked together. Adding a row to
 * kRows adds a test.
 */
#include "tokencheck/query_text.h"

#include "row_name.h"

#include <gtest/gtest.h>

using namespace lumivane::tokencheck;

namespace {

// The decoding both servers apply to a query and to a posted form.
struct TextCase {
    const char *name;
    const char *text;
    QList<QueryItem> items;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in TextCase's namespace; a
// failing row then shows its raw query.
void PrintTo(const TextCase &c, std::ostream *out)
{
    *out << c.text;
}

class QueryText : public testing::TestWithParam<TextCase> {};

TEST_P(QueryText, SplitsAndFormDecodesInOrder)
{
    EXPECT_EQ(parseQueryText(GetParam().text), GetParam().items);
}

const TextCase kRows[] = {
    {"empty", "", {}},
    {"plus and escapes decoded", "a=1&b=x%2By+z", {{"a", "1"}, {"b", "x+y z"}}},
    {"empty items and values", "&&flag&e=", {{"flag", ""}, {"e", ""}}},
    {"broken escapes stay as they are", "k=%zz%4", {{"k", "%zz%4"}}},
    {"escape cut short", "k=%4", {{"k", "%4"}}},
    {"escape", "k=%41", {{"k", "A"}}},
    {"repeats kept, only the first equals sign splits", "x=%3D&x=a=b", {{"x", "="}, {"x", "a=b"}}},
    {"name decoded", "n%61me=v", {{"name", "v"}}},
    {"the order sent, not sorted", "z=1&a=2", {{"z", "1"}, {"a", "2"}}},
    {"UTF-8", "t=%E2%82%AC", {{"t", "\xe2\x82\xac"}}},
};
INSTANTIATE_TEST_SUITE_P(Rows, QueryText, testing::ValuesIn(kRows), RowName());

} // namespace
