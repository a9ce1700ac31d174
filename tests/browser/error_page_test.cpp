// The words of the application's error page, without the engine: each kind
// of failure gets its reason, and only certificates send the user to an
// administrator (there is no way past them).
#include "browser/error_page.h"

#include <QWebEngineLoadingInfo>

#include <gtest/gtest.h>

#include <ostream>

using namespace lumivane;
using Kind = ErrorPageText::Kind;

namespace {

// A row names a failure by error domain and code, and gives the kind and a phrase that
// errorPageText must return for it. The test uses one fixed host for all rows, checks that the
// heading names it, and derives the expected advice from the row's kind, so advice needs no column
// of its own.
struct WordsCase {
    const char *name;
    int domain;
    int code;
    Kind kind;
    // Matched as a case-sensitive part of the reason, so the wording around it may change without
    // breaking the row.
    const char *words; // in the reason
};

void PrintTo(const WordsCase &c, std::ostream *os)
{
    *os << c.name;
}

class ErrorPageWords : public testing::TestWithParam<WordsCase> {};

TEST_P(ErrorPageWords, SayWhatWentWrongAndWhatToDo)
{
    const WordsCase &c = GetParam();
    const ErrorPageText text = errorPageText(QStringLiteral("app.example"), c.domain, c.code);
    // These are EXPECT checks, so one run reports every mismatch of a row, each text check with
    // the text it got.
    EXPECT_EQ(text.kind, c.kind);
    EXPECT_TRUE(text.reason.contains(QLatin1String(c.words))) << text.reason.toStdString();
    EXPECT_TRUE(text.heading.contains(QLatin1String("app.example"))) << text.heading.toStdString();
    // Branches on the row's kind, not on the returned one: if an expired certificate came back as
    // Other with no advice, both the kind and the advice checks would fail.
    if (c.kind == Kind::Certificate) {
        EXPECT_TRUE(text.advice.contains(QLatin1String("Ask your administrator"))) << text.advice.toStdString();
        EXPECT_TRUE(text.advice.contains(QLatin1String("cannot be skipped"))) << text.advice.toStdString();
    } else {
        EXPECT_TRUE(text.advice.isEmpty()) << text.advice.toStdString();
    }
    // "Temporarily down" is wrong for a certificate and vague for the rest.
    EXPECT_FALSE(text.reason.contains(QLatin1String("temporarily")));
}

// The engine's enumerators convert to plain int here, the type in which rows hold the domain. A
// code has meaning only together with its domain.
constexpr int kCert = QWebEngineLoadingInfo::CertificateErrorDomain;
constexpr int kConn = QWebEngineLoadingInfo::ConnectionErrorDomain;
constexpr int kDns = QWebEngineLoadingInfo::DnsErrorDomain;
constexpr int kHttp = QWebEngineLoadingInfo::HttpStatusCodeDomain;

// Kind is coarser than the reason: five rows are Unreachable, yet "noname" and "proxy" need words
// of their own. Within the HTTP domain the status decides, 404 giving NotFound and 503
// ServiceAnswer. The "other" row, -324, has a known domain but no specific wording, so its reason
// must show the number itself.
INSTANTIATE_TEST_SUITE_P(
    Failures, ErrorPageWords,
    testing::Values(WordsCase{"expired", kCert, -201, Kind::Certificate, "has expired"},
                    WordsCase{"wrongname", kCert, -200, Kind::Certificate, "another name"},
                    WordsCase{"unknownauthority", kCert, -202, Kind::Certificate, "does not trust"},
                    WordsCase{"revoked", kCert, -206, Kind::Certificate, "not acceptable"},
                    WordsCase{"refused", kConn, -102, Kind::Refused, "refused the connection"},
                    WordsCase{"noname", kDns, -105, Kind::Unreachable, "could not be found"},
                    WordsCase{"timedout", kConn, -118, Kind::Unreachable, "could not be reached"},
                    WordsCase{"unreachable", kConn, -109, Kind::Unreachable, "could not be reached"},
                    WordsCase{"reset", kConn, -101, Kind::Unreachable, "could not be reached"},
                    WordsCase{"proxy", kConn, -130, Kind::Unreachable, "proxy server"},
                    WordsCase{"notfound", kHttp, 404, Kind::NotFound, "no such page (HTTP 404)"},
                    WordsCase{"servererror", kHttp, 503, Kind::ServiceAnswer, "answered with an error (HTTP 503)"},
                    WordsCase{"other", kConn, -324, Kind::Other, "error -324"}),
    [](const testing::TestParamInfo<WordsCase> &info) { return std::string(info.param.name); });

} // namespace
