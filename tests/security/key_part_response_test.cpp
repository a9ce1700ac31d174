#include "core/error.h"
#include "security/key_part_client.h"

#include "row_name.h"

#include <QNetworkReply>

#include <gtest/gtest.h>

#include <vector>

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

// What the key-failure screen says, by what happened: who failed decides
// the advice, and the words name the status or the connection, nothing else.
struct ProblemCase {
    const char *name;
    KeyPartProblem problem;
    KeyPartProblem::Kind kind;
    const char *reason;
};

void PrintTo(const ProblemCase &c, std::ostream *out)
{
    *out << c.name;
}

class KeyPartProblems : public testing::TestWithParam<ProblemCase> {};

TEST_P(KeyPartProblems, SayWhoFailedInPlainWords)
{
    using Kind = KeyPartProblem::Kind;
    const ProblemCase &c = GetParam();
    EXPECT_EQ(c.problem.kind, c.kind);
    EXPECT_EQ(c.problem.reason, QString::fromUtf8(c.reason));
    EXPECT_EQ(c.problem.serviceAnswered(), c.kind == Kind::Refused || c.kind == Kind::ServiceFault || c.kind == Kind::NotKeyPart);
    // Only where the network or the service may come back does a new run help.
    EXPECT_EQ(c.problem.restartMayHelp(), c.kind == Kind::ServiceFault || c.kind == Kind::NoAnswer || c.kind == Kind::Untrusted);
}

// Built when the tests are registered, not while statics are.
std::vector<ProblemCase> problemRows()
{
    using Kind = KeyPartProblem::Kind;
    return {
        {"500", problemOfStatus(500), Kind::ServiceFault, "the service had an internal error (HTTP 500 Internal Server Error)"},
        {"401", problemOfStatus(401), Kind::Refused,
         "the service did not accept this installation's authorization (HTTP 401 Unauthorized)"},
        {"403", problemOfStatus(403), Kind::Refused,
         "the service did not accept this installation's authorization (HTTP 403 Forbidden)"},
        // No key part at that address: the address is what is wrong.
        {"404", problemOfStatus(404), Kind::NotKeyPart, "there is no key part at this address (HTTP 404 Not Found)"},
        {"405", problemOfStatus(405), Kind::NotKeyPart, "there is no key part at this address (HTTP 405 Method Not Allowed)"},
        {"503", problemOfStatus(503), Kind::ServiceFault, "the service is unavailable at the moment (HTTP 503 Service Unavailable)"},
        {"302 elsewhere", problemOfStatus(302), Kind::ServiceFault,
         "the service sent the request on to another address (HTTP 302 Found), which is not followed"},
        {"418", problemOfStatus(418), Kind::ServiceFault, "the service answered HTTP 418 instead of a key part"},
        {"refused", problemOfNoAnswer(QNetworkReply::ConnectionRefusedError, "keys.example.org", 8443, false, 30000),
         Kind::NoAnswer, "keys.example.org:8443 refused the connection (nothing is listening there)"},
        {"time-out", problemOfNoAnswer(QNetworkReply::OperationCanceledError, "keys.example.org", -1, true, 30000),
         Kind::NoAnswer, "keys.example.org did not answer within 30 seconds"},
        {"short time-out", problemOfNoAnswer(QNetworkReply::OperationCanceledError, "keys.example.org", -1, true, 400),
         Kind::NoAnswer, "keys.example.org did not answer within 400 ms"},
        {"name unknown", problemOfNoAnswer(QNetworkReply::HostNotFoundError, "keys.example.org", -1, false, 30000),
         Kind::NoAnswer, "the name keys.example.org could not be found"},
        {"closed", problemOfNoAnswer(QNetworkReply::RemoteHostClosedError, "keys.example.org", -1, false, 30000),
         Kind::NoAnswer, "keys.example.org closed the connection before its answer was complete"},
        {"certificate", problemOfNoAnswer(QNetworkReply::SslHandshakeFailedError, "keys.example.org", -1, false, 30000),
         Kind::Untrusted, "the secure connection to keys.example.org could not be verified (its certificate is not trusted here)"},
    };
}
INSTANTIATE_TEST_SUITE_P(Rows, KeyPartProblems, testing::ValuesIn(problemRows()), RowName());

// The console keeps its wording; the screen gets the plain words with the same failure.
TEST(KeyPartProblems, TravelWithTheConsoleMessage)
{
    try {
        keyPartFromResponse(500, "", "");
        FAIL();
    } catch (const KeyPartError &e) {
        EXPECT_EQ(e.text(), QStringLiteral("Exception: Failed: 500"));
        EXPECT_EQ(e.problem().kind, KeyPartProblem::Kind::ServiceFault);
    }
    try {
        keyPartFromResponse(200, "", "sk=SECRETVALUE");
        FAIL();
    } catch (const KeyPartError &e) {
        EXPECT_EQ(e.problem().kind, KeyPartProblem::Kind::NotKeyPart);
        EXPECT_TRUE(e.problem().reason.startsWith(QStringLiteral("the answer is not a key part (the answer is not JSON")))
            << e.problem().reason.toStdString();
        EXPECT_FALSE(e.problem().reason.contains(QLatin1String("SECRETVALUE")));
    }
    try {
        fetchKeyPart({.endpoint = QStringLiteral("null"), .authorization = Secret(QByteArrayLiteral("auth")), .timeoutMs = 1000});
        FAIL();
    } catch (const KeyPartError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("invalid key-part address \"null\""));
        EXPECT_EQ(e.problem().kind, KeyPartProblem::Kind::BadAddress);
    }
}

} // namespace
