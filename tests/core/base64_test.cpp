#include "core/base64.h"

#include <gtest/gtest.h>

using lumivane::decodeBase64Strict;

struct Base64Case {
    const char *input;
    const char *expected; // nullptr: must be refused
};

class StrictBase64 : public testing::TestWithParam<Base64Case> {};

TEST_P(StrictBase64, DecodesOnlyCanonicalPaddedText)
{
    const auto &c = GetParam();
    const auto decoded = decodeBase64Strict(QByteArray(c.input));
    if (!c.expected) {
        EXPECT_FALSE(decoded.has_value()) << c.input;
        return;
    }
    ASSERT_TRUE(decoded.has_value()) << c.input;
    EXPECT_EQ(*decoded, QByteArray(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, StrictBase64,
                         testing::Values(Base64Case{"", ""}, Base64Case{"Zg==", "f"}, Base64Case{"Zm8=", "fo"},
                                         Base64Case{"Zm9v", "foo"}, Base64Case{"Zm9vYmFy", "foobar"},
                                         Base64Case{"+/8=", "\xfb\xff"},
                                         Base64Case{"Zg", nullptr},        // padding missing
                                         Base64Case{"Zg=", nullptr},       // short
                                         Base64Case{"Zm9v\n", nullptr},    // white space inside
                                         Base64Case{"Z m9", nullptr},
                                         Base64Case{"Zh==", nullptr},      // stray bits under padding
                                         Base64Case{"Zm9=", nullptr},
                                         Base64Case{"-_8=", nullptr},      // URL-safe alphabet
                                         Base64Case{"Z===", nullptr}, Base64Case{"=Zg=", nullptr},
                                         Base64Case{"Zg==Zg==", nullptr})); // padding in the middle
