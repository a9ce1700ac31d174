#include "tokencheck/query_text.h"

#include <gtest/gtest.h>

using namespace lumivane::tokencheck;

namespace {

// The decoding both servers apply to a query and to a posted form.
TEST(QueryText, SplitsAndFormDecodesInOrder)
{
    struct Case {
        const char *text;
        QList<QueryItem> items;
    };
    const Case cases[] = {
        {"", {}},
        {"a=1&b=x%2By+z", {{"a", "1"}, {"b", "x+y z"}}},
        {"&&flag&e=", {{"flag", ""}, {"e", ""}}},
        {"k=%zz%4", {{"k", "%zz%4"}}}, // broken escapes stay as they are
        {"k=%4", {{"k", "%4"}}},
        {"k=%41", {{"k", "A"}}},
        {"x=%3D&x=a=b", {{"x", "="}, {"x", "a=b"}}}, // repeats kept, only the first "=" splits
        {"n%61me=v", {{"name", "v"}}},
        {"z=1&a=2", {{"z", "1"}, {"a", "2"}}}, // the order sent, not sorted
        {"t=%E2%82%AC", {{"t", "\xe2\x82\xac"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseQueryText(c.text), c.items);
    }
}

} // namespace
