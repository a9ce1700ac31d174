#include "config/env_parser.h"
#include "config/required_keys.h"

#include <gtest/gtest.h>

using namespace lumivane;

namespace {

struct KeysCase {
    const char *name;
    const char *config;
    QStringList problems;
};

void PrintTo(const KeysCase &c, std::ostream *os)
{
    *os << c.name;
}

class RequiredKeys : public testing::TestWithParam<KeysCase> {};

// Each line names the key and the types, never the value found.
TEST_P(RequiredKeys, OneLinePerMissingOrMistypedKey)
{
    const KeysCase &c = GetParam();
    const QStringList problems = requiredKeyProblems(EnvParser(QString::fromUtf8(c.config)).output());
    EXPECT_EQ(problems, c.problems);
    for (const QString &line : problems)
        EXPECT_FALSE(line.contains(QLatin1String("VALUE")) || line.contains(QLatin1String("7777"))) << line.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequiredKeys,
    testing::Values(
        KeysCase{"all fine", "WEB_URL=https://VALUE/\nLOGOUT_ENDPOINT=https://VALUE/k\nA_P_K=7777\n", {}},
        KeysCase{"plain http, port, upper-case scheme",
                 "WEB_URL=http://VALUE.localhost:18347/start\nLOGOUT_ENDPOINT=HTTPS://VALUE/k\nA_P_K=7777\n", {}},
        KeysCase{"empty", "", {"WEB_URL is missing", "LOGOUT_ENDPOINT is missing", "A_P_K is missing"}},
        KeysCase{"A_P_K as text", "WEB_URL=https://u/\nLOGOUT_ENDPOINT=https://e/\nA_P_K=7777VALUE\n",
                 {"A_P_K must be an integer, not text"}},
        KeysCase{"A_P_K as a real", "WEB_URL=https://u/\nLOGOUT_ENDPOINT=https://e/\nA_P_K=7777.5\n",
                 {"A_P_K must be an integer, not real"}},
        KeysCase{"A_P_K beyond 64 bits", "WEB_URL=https://u/\nLOGOUT_ENDPOINT=https://e/\nA_P_K=77779223372036854775808\n",
                 {"A_P_K is out of range: an integer must lie between -9223372036854775808 and 9223372036854775807"}},
        KeysCase{"A_P_K just beyond 64 bits", "WEB_URL=https://u/\nLOGOUT_ENDPOINT=https://e/\nA_P_K=9223372036854775808\n",
                 {"A_P_K is out of range: an integer must lie between -9223372036854775808 and 9223372036854775807"}},
        KeysCase{"A_P_K at the 64-bit limit", "WEB_URL=https://u/\nLOGOUT_ENDPOINT=https://e/\nA_P_K=-9223372036854775808\n", {}},
        KeysCase{"WEB_URL a number", "WEB_URL=7777\nLOGOUT_ENDPOINT=https://e/\nA_P_K=1\n",
                 {"WEB_URL must be text, not integer"}},
        KeysCase{"LOGOUT_ENDPOINT a boolean", "WEB_URL=https://u/\nLOGOUT_ENDPOINT=true\nA_P_K=1\n",
                 {"LOGOUT_ENDPOINT must be text, not boolean"}},
        KeysCase{"commented out", "#WEB_URL=https://u/\nLOGOUT_ENDPOINT=https://e/\nA_P_K=1\n", {"WEB_URL is missing"}},
        // Host and port without a scheme read as an address of scheme "VALUE.localhost".
        KeysCase{"WEB_URL without a scheme", "WEB_URL=VALUE.localhost:18347/start\nLOGOUT_ENDPOINT=https://e/\nA_P_K=1\n",
                 {"WEB_URL must be an absolute http or https address (https://HOST/...): it does not start "
                  "with https:// or http://"}},
        KeysCase{"WEB_URL a bare path", "WEB_URL=/VALUE/start\nLOGOUT_ENDPOINT=https://e/\nA_P_K=1\n",
                 {"WEB_URL must be an absolute http or https address (https://HOST/...): it does not start "
                  "with https:// or http://"}},
        KeysCase{"LOGOUT_ENDPOINT of another scheme", "WEB_URL=https://u/\nLOGOUT_ENDPOINT=ftp://VALUE/k\nA_P_K=1\n",
                 {"LOGOUT_ENDPOINT must be an absolute http or https address (https://HOST/...): it does not "
                  "start with https:// or http://"}},
        KeysCase{"LOGOUT_ENDPOINT without a host", "WEB_URL=https://u/\nLOGOUT_ENDPOINT=https:VALUE/k\nA_P_K=1\n",
                 {"LOGOUT_ENDPOINT must be an absolute http or https address (https://HOST/...): it names "
                  "no host"}},
        KeysCase{"both unreadable", "WEB_URL=https://VALUE:port/\nLOGOUT_ENDPOINT=http://\nA_P_K=1\n",
                 {"WEB_URL must be an absolute http or https address (https://HOST/...): it cannot be read "
                  "as an address",
                  "LOGOUT_ENDPOINT must be an absolute http or https address (https://HOST/...): it names "
                  "no host"}}));

// Start-up refuses only what the window could never open: an address given
// as text that is no absolute http(s) address. Missing or mistyped keys stay
// warnings, and start-up goes on with them as before.
TEST(AddressProblems, OnlyAddressesThatAreThereButNoWebAddress)
{
    const auto problems = [](const char *config) { return addressProblems(EnvParser(QString::fromUtf8(config)).output()); };
    EXPECT_EQ(problems(""), QStringList());
    EXPECT_EQ(problems("WEB_URL=7777\nA_P_K=x\n"), QStringList());
    EXPECT_EQ(problems("WEB_URL=https://u/\nLOGOUT_ENDPOINT=https://e/k\nA_P_K=1\n"), QStringList());
    EXPECT_EQ(problems("WEB_URL=u.example/start\nLOGOUT_ENDPOINT=ftp://e/k\n"),
              (QStringList{QStringLiteral("WEB_URL must be an absolute http or https address (https://HOST/...): it "
                                          "does not start with https:// or http://"),
                           QStringLiteral("LOGOUT_ENDPOINT must be an absolute http or https address "
                                          "(https://HOST/...): it does not start with https:// or http://")}));
}

} // namespace
