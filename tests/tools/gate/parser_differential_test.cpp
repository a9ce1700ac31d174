// The gate's exemptions against the query parsers real backends use: a
// generated corpus of queries for the page /login, listed for action=login,
// read by PHP (parse_str, the reader behind $_GET, under Debian's
// max_input_vars), Rack (Rack::Request#GET), Python's urllib.parse.parse_qs and
// Werkzeug (request.args), and Node's URLSearchParams, querystring and qs (as
// Express calls it). Each parser runs once, as a process reading every query
// on stdin (parsers/read_action.*). A query the gate lets through unsigned
// must be one every parser reads as exactly "login".

#include "gate/verify_decision.h"

#include "row_name.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <random>
#include <memory>
#include <set>
#include <vector>

using namespace lumivane::gate;

namespace {

const QByteArray kAction = "login";

bool exempt(const QByteArray &query)
{
    VerifyPolicy policy;
    policy.unsignedPages = {{"/login", kAction, {}}};
    return decideVerify("/login?" + query, policy, "271828sk", 1'700'000'000'000, "GET").allowed;
}

// ---- the corpus ---------------------------------------------------------

QByteArray items(int count, const QByteArray &item)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += QByteArray(item).replace("#", QByteArray::number(i));
    return text;
}

// Queries a real login link could carry: plain names, each once, the action
// among them. The gate must let every one of these through.
QList<QByteArray> plainQueries()
{
    QList<QByteArray> out;
    const QList<QByteArray> extras = {"next=%2Fhome",     "lang=en",   "redirect_to=https%3A%2F%2Fsvc.example%2Fa%3Fb%3Dc",
                                      "a.b=1",            "c-d=",      "e_f",
                                      "ref=mail+link",    "v=%C3%A9t%C3%A9", "x=a%26action%3Dadmin",
                                      "__proto__=1",      "constructor=x", "hasOwnProperty=1",
                                      "q=[1]",            "id=42&page=2", "ACTIONS=1"};
    out << "action=login" << "&action=login&" << "&&action=login";
    for (const QByteArray &extra : extras) {
        out << extra + "&action=login" << "action=login&" + extra;
        for (const QByteArray &other : extras) {
            if (other != extra)
                out << extra + "&action=login&" + other;
        }
    }
    out << items(63, "f#=&") + "action=login" << "action=login&" + items(62, "f#=1&") + "last=1";
    return out;
}

// A second "action" spelled as some parser reads it, or one of its
// neighbours: brackets, dots, encodings, white space, case, NUL.
QList<QByteArray> nameSpellings()
{
    const QList<QByteArray> before = {"", "[", "]", "[[", "]]", "[]", "%5B", "%5D", "%5b", "+", "%20", " ", "%09", "\t",
                                      "%00", ".", "_", "%2E", "%0A", "\xc2\xa0", "a[", "a]"};
    const QList<QByteArray> after = {"",    "[", "]",     "[]",  "[0]", "[x]", "[]]", "%5B%5D", "%5B", "%5D", "+", "%20",
                                     " ",   ".", "_",     "%00", "\0",  "%2E", ".x", "[action]", ";", "%3B"};
    const QList<QByteArray> cores = {"action", "Action", "ACTION", "act%69on", "%61ction", "actio%6E", "acti\xc3\xb6n"};
    QList<QByteArray> out;
    for (const QByteArray &core : cores) {
        for (const QByteArray &b : before) {
            for (const QByteArray &a : after)
                out << b + core + a;
        }
    }
    return out;
}

QList<QByteArray> corpus()
{
    QList<QByteArray> out = plainQueries();
    const QList<QByteArray> names = nameSpellings();
    // A second action beside the login one, on either side, and alone.
    for (const QByteArray &name : names) {
        out << "action=login&" + name + "=admin" << name + "=admin&action=login" << name + "=login";
        // Past qs's parameterLimit: only the lower-case spellings, to keep the corpus quick to read.
        if (name.contains("action"))
            out << name + "=admin&" + items(999, "a&") + "action=login";
    }
    // Separators other backends split on, or do not.
    for (const QByteArray &sep : QList<QByteArray>{";", "%26", "&amp;", "&&", "& ", ";%20", "%3B", ",", "&;", "\0"}) {
        out << "action=login" + sep + "action=admin" << "x=1" + sep + "action=login" << "action=admin" + sep + "action=login"
            << "action=login" + sep + "x=1";
    }
    // Limits: fillers before the action, counted by some and not by others.
    for (int n : {1, 62, 63, 64, 65, 127, 128, 999, 1000, 1001, 1500}) {
        for (const QByteArray &filler : QList<QByteArray>{"a&", "f#=&", "&", "f#&", "a[]=&", "a[#]=&"}) {
            out << items(n, filler) + "action=login";
            out << "action=login&" + items(n, filler);
        }
    }
    // The value: encodings, white space, NUL, arrays.
    for (const QByteArray &value : QList<QByteArray>{"log%69n", "%6Cogin", "login%00", "login+", "login%20", "+login", "LOGIN",
                                                     "login\0", "login;", "login%3B", "log in", "login[]", "", "login=1",
                                                     "login%zz", "login%", "login%4"}) {
        out << "action=" + value << "action[]=" + value << "action=" + value + "&x=1";
    }
    // Long and empty names.
    for (int length : {1, 64, 255, 256, 1000, 5000, 20000}) {
        out << QByteArray(length, 'n') + "=1&action=login" << "action=login&" + QByteArray(length, 'n');
        out << "action=login&" + QByteArray(length, 'n') + "=" + QByteArray(length, 'v');
    }
    for (const QByteArray &empty : QList<QByteArray>{"=", "=x", "=&", "==", "=action=admin", "&=login"})
        out << empty + "&action=login" << "action=login&" + empty;
    out << "action" << "action=" << "action&action=login" << "action=login&action";
    out << "action=login&a=1&a=2" << "action=login&a.b=1&a_b=2" << "action=login&Next=1&next=2";
    out << "action=login&x=%zz" << "action=login&x=%4" << "action=login&x=%" << "action=login&x=%C3%28";

    // Random mixtures of the pieces above, for what no family names.
    std::mt19937 random(20241218);
    const QList<QByteArray> pieces = {"action", "login", "admin", "=", "&", ";", "[", "]", "%5B", "%5D", "+", "%20",
                                      "%00", ".", "_", "a", "%61", "%26", "%3D", "&&", "=="};
    for (int i = 0; i < 9000; ++i) {
        QByteArray query = (i % 2) ? "action=login&" : QByteArray();
        const int count = 1 + int(random() % 6);
        for (int k = 0; k < count; ++k)
            query += pieces[qsizetype(random() % pieces.size())];
        if (!(i % 2))
            query += "&action=login";
        out << query;
    }
    // One of each, in a fixed order.
    std::set<QByteArray> seen;
    QList<QByteArray> unique;
    for (const QByteArray &query : out) {
        if (!query.contains('\n') && seen.insert(query).second)
            unique << query;
    }
    return unique;
}

// ---- the parsers --------------------------------------------------------

struct Parser {
    QString program;
    QStringList arguments;
};

// Starts one reader on every query: each query hex-encoded on a line.
void startReader(QProcess &process, const Parser &parser, const QList<QByteArray> &queries)
{
    process.start(parser.program, parser.arguments);
    QByteArray input;
    for (const QByteArray &query : queries)
        input += query.toHex() + '\n';
    process.write(input);
    process.closeWriteChannel();
}

// One JSON object per query from a reader started above.
QList<QJsonObject> readerOutput(QProcess &process, const Parser &parser, qsizetype queries, QString &problem)
{
    const QString name = parser.program + QStringLiteral(" ") + parser.arguments.join(u' ');
    // QProcess keeps reading the output while it waits.
    if (!process.waitForFinished(300000)) {
        problem = name + QStringLiteral(": did not finish (") + process.errorString() + QStringLiteral(")");
        process.kill();
        process.waitForFinished();
        return {};
    }
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || lines.size() != queries + 1) {
        problem = name + QStringLiteral(": exit %1, %2 lines for %3 queries: ").arg(process.exitCode()).arg(lines.size() - 1).arg(queries)
            + QString::fromUtf8(process.readAllStandardError().left(400)).simplified();
        return {};
    }
    QList<QJsonObject> read;
    read.reserve(queries);
    for (qsizetype i = 0; i < queries; ++i)
        read << QJsonDocument::fromJson(lines[i]).object();
    return read;
}

// Every reading of every query, made once for the whole suite.
class Readings {
public:
    static const Readings &get()
    {
        static const Readings readings;
        return readings;
    }

    QList<QByteArray> queries;
    QList<QMap<QString, QJsonValue>> read; // per query: parser name to what it read as "action"
    QStringList parsers;
    QString problem;

    // What `parser` reads as "action" in `query` (which need not be in the corpus).
    QJsonValue readOne(const QString &parser, const QByteArray &query) const
    {
        const qsizetype at = queries.indexOf(query);
        return at < 0 ? QJsonValue(QJsonValue::Undefined) : read[at].value(parser);
    }

private:
    Readings()
    {
        queries = corpus();
        const QString here = QStringLiteral(LUMIVANE_PARSERS_DIR);
        const QList<Parser> programs = {
            {QStringLiteral("php"), {here + QStringLiteral("/read_action.php")}},
            {QStringLiteral("ruby"), {here + QStringLiteral("/read_action.rb")}},
            // Debian's Python, with Debian's Werkzeug: not whatever python3 comes first.
            {QStringLiteral("/usr/bin/python3"), {here + QStringLiteral("/read_action.py")}},
            {QStringLiteral("node"), {here + QStringLiteral("/read_action.js"), QStringLiteral(LUMIVANE_NPM_DIR)}},
        };
        read.resize(queries.size());
        // All at once: the slowest one sets the time.
        QElapsedTimer timer;
        timer.start();
        std::vector<std::unique_ptr<QProcess>> processes;
        for (const Parser &program : programs) {
            processes.push_back(std::make_unique<QProcess>());
            startReader(*processes.back(), program, queries);
        }
        for (size_t k = 0; k < processes.size(); ++k) {
            const QList<QJsonObject> objects = readerOutput(*processes[k], programs[qsizetype(k)], queries.size(), problem);
            if (!problem.isEmpty())
                return;
            for (qsizetype i = 0; i < queries.size(); ++i) {
                for (auto it = objects[i].begin(); it != objects[i].end(); ++it) {
                    read[i].insert(it.key(), it.value());
                    if (!parsers.contains(it.key()))
                        parsers << it.key();
                }
            }
        }
        std::cout << programs.size() << " readers read " << queries.size() << " queries in " << timer.elapsed() << " ms\n";
    }
};

std::string shown(const QByteArray &query)
{
    QByteArray text = query.left(120);
    for (char &c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            c = '?';
    }
    return (text + (query.size() > 120 ? "...(" + QByteArray::number(query.size()) + " bytes)" : QByteArray())).toStdString();
}

std::string shown(const QJsonValue &value)
{
    if (value.isUndefined())
        return "nothing";
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

// Why a query every parser reads alike still needs a token, for the report:
// the first of the rule's conditions it breaks.
const char *whyRefused(const QByteArray &query)
{
    if (query.count('&') >= kMaxExemptQueryItems)
        return "over 64 items";
    std::set<QByteArray> names;
    for (const QByteArray &item : query.split('&')) {
        if (item.isEmpty())
            continue;
        const QByteArray name = item.left(item.indexOf('=') < 0 ? item.size() : item.indexOf('='));
        const bool plain = !name.isEmpty() && std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
        });
        if (!plain)
            return "a name not plain";
        if (!names.insert(name.toLower().replace('.', '_')).second)
            return "a name twice";
    }
    return "a value not plain";
}

class ParsersAgree : public testing::Test {
protected:
    void SetUp() override
    {
        const Readings &r = Readings::get();
        ASSERT_TRUE(r.problem.isEmpty()) << r.problem.toStdString();
        ASSERT_EQ(r.parsers.size(), 7) << r.parsers.join(u' ').toStdString();
    }
};

TEST_F(ParsersAgree, NoQueryIsExemptThatAnyParserReadsOtherwise)
{
    const Readings &r = Readings::get();
    int exempted = 0, legitimate = 0, legitimateRefused = 0, failures = 0;
    std::map<std::string, int> refusedBecause;
    for (qsizetype i = 0; i < r.queries.size(); ++i) {
        const bool allReadLogin = std::all_of(r.parsers.begin(), r.parsers.end(),
                                              [&](const QString &p) { return r.read[i].value(p) == QJsonValue(QString::fromUtf8(kAction)); });
        const bool passes = exempt(r.queries[i]);
        exempted += passes;
        legitimate += allReadLogin;
        legitimateRefused += allReadLogin && !passes;
        if (allReadLogin && !passes)
            ++refusedBecause[whyRefused(r.queries[i])];
        if (passes && !allReadLogin && ++failures <= 20) {
            for (const QString &p : r.parsers) {
                if (r.read[i].value(p) != QJsonValue(QString::fromUtf8(kAction)))
                    ADD_FAILURE() << "exempt, but " << p.toStdString() << " reads action as " << shown(r.read[i].value(p))
                                  << ": " << shown(r.queries[i]);
            }
        }
    }
    EXPECT_EQ(failures, 0);
    std::cout << r.queries.size() << " queries, " << r.parsers.size() << " parsers (" << r.parsers.join(QStringLiteral(", ")).toStdString()
              << "): " << legitimate << " read as action=login by all, " << exempted << " exempt, " << legitimateRefused
              << " read alike but refused (they need a token):";
    for (const auto &[why, count] : refusedBecause)
        std::cout << ' ' << count << ' ' << why << ';';
    std::cout << '\n';
    RecordProperty("queries", int(r.queries.size()));
    RecordProperty("exempt", exempted);
    RecordProperty("readAlikeButRefused", legitimateRefused);
}

// The rule must not refuse what a real login link carries.
TEST_F(ParsersAgree, PlainLoginLinksPassAndEveryParserReadsThem)
{
    const Readings &r = Readings::get();
    for (const QByteArray &query : plainQueries()) {
        EXPECT_TRUE(exempt(query)) << shown(query);
        for (const QString &p : r.parsers)
            EXPECT_EQ(r.readOne(p, query), QJsonValue(QStringLiteral("login"))) << p.toStdString() << ": " << shown(query);
    }
}

// Queries where a real parser reads something else than the login action:
// the corpus holds each, the parser reads it as the row says, and the gate
// refuses it.
struct Divergence {
    const char *name;
    const char *parser;
    QByteArray query;
    QJsonValue reads;
    // The Debian release whose parser reads it so (Rack 3 in Debian 13 reads
    // these brackets and ";" as plain text); none: every release's does.
    const char *release = nullptr;
};

// The release this machine runs, as /etc/os-release names it.
QString debianRelease()
{
    QFile file(QStringLiteral("/etc/os-release"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("VERSION_CODENAME="))
            return QString::fromLatin1(line.mid(17)).trimmed();
    }
    return {};
}

void PrintTo(const Divergence &d, std::ostream *out)
{
    *out << d.parser << ' ' << shown(d.query);
}

class KnownDivergence : public ParsersAgree, public testing::WithParamInterface<Divergence> {};

TEST_P(KnownDivergence, IsReadAsTheRowSaysAndRefused)
{
    const Divergence &d = GetParam();
    const QJsonValue read = Readings::get().readOne(QLatin1String(d.parser), d.query);
    ASSERT_FALSE(read.isUndefined()) << "not in the corpus: " << shown(d.query);
    if (!d.release || debianRelease() == QLatin1String(d.release))
        EXPECT_EQ(read, d.reads) << shown(read);
    EXPECT_FALSE(exempt(d.query));
}

const QJsonValue kNone(QJsonValue::Null);

const Divergence kDivergences[] = {
    {"rack closing bracket after the name", "rack", "action=login&action]=admin", QStringLiteral("admin"), "bookworm"},
    {"rack name in brackets", "rack", "action=login&[action]=admin", QStringLiteral("admin"), "bookworm"},
    {"rack name led by a closing bracket", "rack", "action=login&]action=admin", QStringLiteral("admin"), "bookworm"},
    {"rack name led by an encoded bracket", "rack", "action=login&%5Daction=admin", QStringLiteral("admin"), "bookworm"},
    {"rack name led by two brackets", "rack", "action=login&[[action=admin", QStringLiteral("admin"), "bookworm"},
    {"rack semicolon as a separator", "rack", "action=login;action=admin", QStringLiteral("admin"), "bookworm"},
    {"qs bracketed name beside the action", "qs", "action=login&[action]=admin", QJsonArray{QStringLiteral("login"), QStringLiteral("admin")}},
    {"qs bracketed name, then the limit", "qs", "[action]=admin&" + items(999, "a&") + "action=login", QStringLiteral("admin")},
    {"php a thousand items first", "php", items(1000, "f#=&") + "action=login", kNone},
    {"php a thousand repeated items first", "php", items(1000, "a&") + "action=login", kNone},
    {"querystring a thousand items first", "querystring", items(1000, "f#=&") + "action=login", kNone},
    {"php encoded letter in the name", "php", "action=login&act%69on=admin", QStringLiteral("admin")},
    {"php name cut at a bracket", "php", "action=login&action[]=admin", QJsonArray{QStringLiteral("admin")}},
    {"php name led by a space", "php", "action=login&+action=admin", QStringLiteral("admin")},
    {"werkzeug second action", "werkzeug", "action=login&action=admin", QJsonArray{QStringLiteral("login"), QStringLiteral("admin")}},
};
INSTANTIATE_TEST_SUITE_P(Rows, KnownDivergence, testing::ValuesIn(kDivergences), RowName());

} // namespace
