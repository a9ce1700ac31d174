#include "core/error.h"
#include "security/key_part_client.h"

#include <gtest/gtest.h>

using namespace lumivane;

namespace {

struct ResponseCase {
    const char *name;
    int status;
    QByteArray contentType;
    QByteArray body;
    const char *sk;    // expected key part, or nullptr for an error
    const char *error; // expected message (whole), when failing
};

void PrintTo(const ResponseCase &c, std::ostream *os)
{
    *os << c.name;
}

class KeyPartResponse : public testing::TestWithParam<ResponseCase> {};

TEST_P(KeyPartResponse, Decodes)
{
    const auto &c = GetParam();
    if (c.sk) {
        EXPECT_EQ(keyPartFromResponse(c.status, c.contentType, c.body).view(), c.sk);
        return;
    }
    try {
        keyPartFromResponse(c.status, c.contentType, c.body);
        ADD_FAILURE() << "accepted";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QString::fromUtf8(c.error));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyPartResponse,
    testing::Values(
        ResponseCase{"trimmed", 200, "application/json", R"({"sk": "  srv-part \n", "x": 1})", "srv-part", nullptr},
        ResponseCase{"latin1 default", 200, "application/json", "{\"sk\":\"caf\xe9\"}", "caf\xc3\xa9", nullptr},
        ResponseCase{"utf8 named", 200, "application/json; charset=utf-8", "{\"sk\":\"caf\xc3\xa9\"}", "caf\xc3\xa9", nullptr},
        ResponseCase{"quoted charset", 200, "application/json;charset=\"UTF-8\"", "{\"sk\":\"caf\xc3\xa9\"}", "caf\xc3\xa9", nullptr},
        ResponseCase{"utf16", 200, "application/json; charset=UTF-16LE",
                     QByteArray("{\0\"\0s\0k\0\"\0:\0\"\0a\0\"\0}\0", 20), "a", nullptr},
        ResponseCase{"ascii either way", 200, "", R"({"sk":"abc"})", "abc", nullptr},
        ResponseCase{"404", 404, "text/html", "nope", nullptr, "Failed: 404"},
        ResponseCase{"500", 500, "", "", nullptr, "Failed: 500"},
        ResponseCase{"201 is not 200", 201, "", R"({"sk":"abc"})", nullptr, "Failed: 201"},
        ResponseCase{"array", 200, "", "[]", nullptr, "the answer is not a JSON object"},
        ResponseCase{"empty object", 200, "", "{}", nullptr, "the answer has no member \"sk\""},
        ResponseCase{"number", 200, "", R"({"sk":5})", nullptr, "the member \"sk\" is not text"},
        ResponseCase{"null", 200, "", R"({"sk":null})", nullptr, "the member \"sk\" is not text"},
        ResponseCase{"unknown charset", 200, "application/json; charset=x-nonsense", "{}", nullptr,
                     "unsupported charset \"x-nonsense\""}));

TEST(KeyPartResponseErrors, NotJsonNeverEchoesTheBody)
{
    try {
        keyPartFromResponse(200, "", "sk=SECRETVALUE");
        FAIL();
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().startsWith(QLatin1String("the answer is not JSON")));
        EXPECT_FALSE(e.message().contains(QLatin1String("SECRETVALUE")));
    }
}

} // namespace
