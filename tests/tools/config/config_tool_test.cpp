#include "test_vectors.h"
#include "tool_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

const QString kPassphraseFile = QStringLiteral("--passphrase-file");

// Non-ASCII on purpose: the key is SHA-256 of the UTF-8 bytes.
const QByteArray kPassphrase = QByteArrayLiteral("Gr\xc3\xbc\xc3\x9f"
                                                 "e \xe2\x82\xac geheim \xf0\x9f\x94\x91");

QByteArray seal(const Workspace &ws, const QByteArray &plaintext)
{
    const ToolRun run = runTool(
        {QStringLiteral("seal"), kPassphraseFile, ws.write(QStringLiteral("seal.pass"), kPassphrase)}, plaintext);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    return run.out;
}

std::string testName(const std::string &name)
{
    std::string out;
    for (char c : name)
        out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

// --- the shared known-answer containers -------------------------------------------

struct ContainerCase {
    int index = 0;
    std::string name;
    QByteArray passphrase;
    QByteArray container;
    bool ok = false;
    QByteArray plaintext;
};

void PrintTo(const ContainerCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<ContainerCase> loadContainerCases()
{
    std::vector<ContainerCase> cases;
    const QJsonArray containers = loadTestVectors().value(QLatin1String("containers")).toArray();
    for (const QJsonValue &value : containers) {
        const QJsonObject o = value.toObject();
        cases.push_back({int(cases.size()), o.value(QLatin1String("name")).toString().toStdString(),
                         o.value(QLatin1String("passphrase")).toString().toUtf8(),
                         o.value(QLatin1String("container")).toString().toUtf8(), o.value(QLatin1String("ok")).toBool(),
                         o.value(QLatin1String("plaintext")).toString().toUtf8()});
    }
    return cases;
}

TEST(ContainerVectorsFile, HasBothOutcomes)
{
    const auto cases = loadContainerCases();
    EXPECT_TRUE(std::any_of(cases.begin(), cases.end(), [](const auto &c) { return c.ok; }));
    EXPECT_TRUE(std::any_of(cases.begin(), cases.end(), [](const auto &c) { return !c.ok; }));
}

class ContainerVectors : public testing::TestWithParam<ContainerCase> {};

TEST_P(ContainerVectors, OpenGivesExactPlaintextOrNothing)
{
    const ContainerCase &c = GetParam();
    Workspace ws;
    const ToolRun run =
        runTool({QStringLiteral("open"), kPassphraseFile, ws.write(QStringLiteral("pass"), c.passphrase),
                 ws.write(QStringLiteral("config.enc"), c.container)});
    if (c.ok) {
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.out, c.plaintext);
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    } else {
        expectOneErrorLine(run, 1);
        // A one-letter pass phrase would match ordinary words.
        if (c.passphrase.size() > 3) {
            EXPECT_FALSE(run.err.contains(c.passphrase));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shared, ContainerVectors, testing::ValuesIn(loadContainerCases()), [](const auto &info) {
    return std::to_string(info.param.index) + "_" + testName(info.param.name);
});

// --- seal: the container format, checked without the project's code -------------

// Standard alphabet with padding, in its one canonical form.
std::optional<QByteArray> decodeStandardBase64(const QByteArray &field)
{
    auto result = QByteArray::fromBase64Encoding(field, QByteArray::AbortOnBase64DecodingErrors);
    if (!result || result.decoded.toBase64() != field)
        return std::nullopt;
    return result.decoded;
}

std::optional<QByteArray> decryptWithOpenSsl(const QByteArray &passphrase, const QByteArray &nonce,
                                             const QByteArray &ciphertext, QByteArray tag)
{
    unsigned char key[32];
    unsigned int keyLength = 0;
    if (EVP_Digest(passphrase.constData(), size_t(passphrase.size()), key, &keyLength, EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                              &EVP_CIPHER_CTX_free);
    const auto u = [](const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); };
    QByteArray plain(ciphertext.size() + 16, '\0');
    auto *out = reinterpret_cast<unsigned char *>(plain.data());
    int length = 0;
    int finalLength = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, u(nonce)) != 1
        || EVP_DecryptUpdate(ctx.get(), out, &length, u(ciphertext), int(ciphertext.size())) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(tag.size()), tag.data()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), out + length, &finalLength) != 1)
        return std::nullopt;
    plain.resize(length + finalLength);
    return plain;
}

// A container made with OpenSSL alone, for configurations seal itself refuses.
QByteArray sealWithOpenSsl(const QByteArray &passphrase, const QByteArray &plaintext)
{
    unsigned char key[32];
    unsigned int keyLength = 0;
    EXPECT_EQ(EVP_Digest(passphrase.constData(), size_t(passphrase.size()), key, &keyLength, EVP_sha256(), nullptr), 1);
    const QByteArray nonce = QByteArrayLiteral("0123456789ab");
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                              &EVP_CIPHER_CTX_free);
    QByteArray ciphertext(plaintext.size() + 16, '\0');
    QByteArray tag(16, '\0');
    auto *out = reinterpret_cast<unsigned char *>(ciphertext.data());
    int length = 0;
    int finalLength = 0;
    const bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key,
                                       reinterpret_cast<const unsigned char *>(nonce.constData())) == 1
        && EVP_EncryptUpdate(ctx.get(), out, &length, reinterpret_cast<const unsigned char *>(plaintext.constData()),
                             int(plaintext.size())) == 1
        && EVP_EncryptFinal_ex(ctx.get(), out + length, &finalLength) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
    EXPECT_TRUE(ok);
    ciphertext.resize(length + finalLength);
    return ciphertext.toBase64() + '.' + nonce.toBase64() + '.' + tag.toBase64();
}

struct TextCase {
    const char *name;
    QByteArray text;
};

void PrintTo(const TextCase &c, std::ostream *os)
{
    *os << c.name;
}

class SealOpen : public testing::TestWithParam<TextCase> {};

TEST_P(SealOpen, ContainerIsWellFormedAndRoundTrips)
{
    const QByteArray &text = GetParam().text;
    Workspace ws;
    const QByteArray container = seal(ws, text);

    EXPECT_FALSE(container.endsWith('\n'));
    const QList<QByteArray> fields = container.split('.');
    ASSERT_EQ(fields.size(), 3) << container.toStdString();
    const auto ciphertext = decodeStandardBase64(fields[0]);
    const auto nonce = decodeStandardBase64(fields[1]);
    const auto tag = decodeStandardBase64(fields[2]);
    ASSERT_TRUE(ciphertext && nonce && tag) << container.toStdString();
    EXPECT_EQ(nonce->size(), 12);
    EXPECT_EQ(tag->size(), 16);
    EXPECT_EQ(ciphertext->size(), text.size());
    EXPECT_EQ(decryptWithOpenSsl(kPassphrase, *nonce, *ciphertext, *tag), std::optional<QByteArray>(text));

    const ToolRun opened =
        runTool({QStringLiteral("open"), kPassphraseFile, ws.write(QStringLiteral("pass"), kPassphrase),
                 ws.write(QStringLiteral("config.enc"), container)});
    EXPECT_EQ(opened.exitCode, 0) << opened.err.toStdString();
    EXPECT_EQ(opened.out, text);
}

INSTANTIATE_TEST_SUITE_P(Texts, SealOpen,
                         testing::Values(TextCase{"empty", QByteArray()},
                                         TextCase{"ascii", "WEB_URL=https://app.example/home\nA_P_K=4815162342\n"},
                                         TextCase{"non_ascii",
                                                  "GREETING=Gr\xc3\xbc\xc3\x9f"
                                                  "e, \xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x92\xa1\nNAME=Zo\xc3\xab\n"},
                                         TextCase{"crlf", "A=1\r\nB=two\r\n"}, TextCase{"no_final_newline", "A=1"},
                                         TextCase{"comments_and_spaces", "# note\n\n  KEY = spaced value  \n"},
                                         // More than the tool reads at once.
                                         TextCase{"large",
                                                  QByteArray("KEY=").append(QByteArray(20000, 'x')).append('\n')}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Seal, UsesAFreshNonceEachTime)
{
    Workspace ws;
    const QByteArray first = seal(ws, "A=1\n");
    const QByteArray second = seal(ws, "A=1\n");
    EXPECT_NE(first, second);
    EXPECT_NE(first.split('.').value(1), second.split('.').value(1));
}

struct BadUtf8Case {
    const char *name;
    QByteArray text;
};

void PrintTo(const BadUtf8Case &c, std::ostream *os)
{
    *os << c.text.toHex().toStdString();
}

class InvalidUtf8 : public testing::TestWithParam<BadUtf8Case> {};

TEST_P(InvalidUtf8, SealRefusesIt)
{
    Workspace ws;
    const QString pass = ws.write(QStringLiteral("pass"), kPassphrase);
    expectOneErrorLine(runTool({QStringLiteral("seal"), kPassphraseFile, pass}, GetParam().text), 1);
}

INSTANTIATE_TEST_SUITE_P(Texts, InvalidUtf8,
                         testing::Values(BadUtf8Case{"not_a_lead_byte", "A=\xff\n"}, BadUtf8Case{"cut_short", "A=\xc3"},
                                         BadUtf8Case{"surrogate", "A=\xed\xa0\x80"}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- check -----------------------------------------------------------------------

struct CheckCase {
    const char *name;
    QByteArray config;
    QByteArray expectedOut;
    QList<QByteArray> expectedProblems;
};

void PrintTo(const CheckCase &c, std::ostream *os)
{
    *os << c.name;
}

class Check : public testing::TestWithParam<CheckCase> {};

TEST_P(Check, ListsTypesAndReportsProblemsWithoutValues)
{
    const CheckCase &c = GetParam();
    Workspace ws;
    // Not made by seal, which refuses some of these configurations.
    const QByteArray container = sealWithOpenSsl(kPassphrase, c.config);
    const ToolRun run =
        runTool({QStringLiteral("check"), kPassphraseFile, ws.write(QStringLiteral("pass"), kPassphrase),
                 ws.write(QStringLiteral("config.enc"), container)});

    QByteArray expectedErr;
    for (const QByteArray &problem : c.expectedProblems)
        expectedErr += "lumivane-config: " + problem + '\n';
    EXPECT_EQ(run.out, c.expectedOut);
    EXPECT_EQ(run.err, expectedErr);
    EXPECT_EQ(run.exitCode, c.expectedProblems.isEmpty() ? 0 : 1);
    for (const QByteArray &line : c.config.split('\n')) {
        const QByteArray value = line.mid(line.indexOf('=') + 1).trimmed();
        if (line.contains('=') && !value.isEmpty()) {
            EXPECT_FALSE(run.out.contains(value)) << value.toStdString();
            EXPECT_FALSE(run.err.contains(value)) << value.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, Check,
    testing::Values(
        CheckCase{"all_good",
                  "WEB_URL=https://app.example/home\nLOGOUT_ENDPOINT=https://app.example/logout\nA_P_K=4815162342\n"
                  "RATIO=1.5\nDEBUG=true\n",
                  "WEB_URL: text\nLOGOUT_ENDPOINT: text\nA_P_K: integer\nRATIO: real\nDEBUG: boolean\n",
                  {}},
        CheckCase{"apk_not_integer",
                  "WEB_URL=https://app.example/home\nLOGOUT_ENDPOINT=https://app.example/logout\nA_P_K=12ab\n",
                  "WEB_URL: text\nLOGOUT_ENDPOINT: text\nA_P_K: text\n",
                  {"A_P_K must be an integer, not text"}},
        CheckCase{"web_url_missing",
                  "LOGOUT_ENDPOINT=https://app.example/logout\r\nA_P_K=4815162342\r\n",
                  "LOGOUT_ENDPOINT: text\nA_P_K: integer\n",
                  {"WEB_URL is missing"}},
        CheckCase{"web_url_not_text",
                  "WEB_URL=5\nLOGOUT_ENDPOINT=https://app.example/logout\nA_P_K=4815162342\n",
                  "WEB_URL: integer\nLOGOUT_ENDPOINT: text\nA_P_K: integer\n",
                  {"WEB_URL must be text, not integer"}},
        // Host and port typed without "https://": the app would open a blank window.
        CheckCase{"web_url_without_scheme",
                  "WEB_URL=app.localhost:18347/start\nLOGOUT_ENDPOINT=https://app.example/logout\nA_P_K=4815162342\n",
                  "WEB_URL: text\nLOGOUT_ENDPOINT: text\nA_P_K: integer\n",
                  {"WEB_URL must be an absolute http or https address (https://HOST/...): it does not start with "
                   "https:// or http://"}},
        CheckCase{"logout_endpoint_without_host",
                  "WEB_URL=https://app.example/home\nLOGOUT_ENDPOINT=https:/logout\nA_P_K=4815162342\n",
                  "WEB_URL: text\nLOGOUT_ENDPOINT: text\nA_P_K: integer\n",
                  {"LOGOUT_ENDPOINT must be an absolute http or https address (https://HOST/...): it names no "
                   "host"}},
        CheckCase{"empty", "", "", {"WEB_URL is missing", "LOGOUT_ENDPOINT is missing", "A_P_K is missing"}},
        // The application takes the later line; the deployer hears of each repeat, by line.
        CheckCase{"duplicate_keys",
                  "WEB_URL=https://app.example/home\nA_P_K=4815162342\n\n# the new key\nA_P_K=6180339887\n"
                  "LOGOUT_ENDPOINT=https://app.example/logout\n A_P_K =9999999999\nWEB_URL=https://other.example/\n",
                  "WEB_URL: text\nA_P_K: integer\nLOGOUT_ENDPOINT: text\n",
                  {"duplicate key A_P_K on line 5 (first on line 2; the later line wins)",
                   "duplicate key A_P_K on line 7 (first on line 2; the later line wins)",
                   "duplicate key WEB_URL on line 8 (first on line 1; the later line wins)"}},
        // Digits beyond 64 bits become a real, or text beyond a double: still a number the deployer wrote.
        CheckCase{"apk_20_digits",
                  "WEB_URL=https://app.example/home\nLOGOUT_ENDPOINT=https://app.example/logout\n"
                  "A_P_K=12345678901234567890\n",
                  "WEB_URL: text\nLOGOUT_ENDPOINT: text\nA_P_K: real\n",
                  {"A_P_K is out of range: an integer must lie between -9223372036854775808 and "
                   "9223372036854775807"}},
        CheckCase{"apk_400_digits",
                  "WEB_URL=https://app.example/home\nLOGOUT_ENDPOINT=https://app.example/logout\nA_P_K=-"
                      + QByteArray(400, '7') + "\n",
                  "WEB_URL: text\nLOGOUT_ENDPOINT: text\nA_P_K: text\n",
                  {"A_P_K is out of range: an integer must lie between -9223372036854775808 and "
                   "9223372036854775807"}}),
    [](const auto &info) { return std::string(info.param.name); });

struct DeploymentCase {
    const char *name;
    QByteArray settings; // empty: no such file
    QByteArray problem; // after "<path>: "; empty: none
};

void PrintTo(const DeploymentCase &c, std::ostream *os)
{
    *os << c.name;
}

const QByteArray kSettings = R"({"configPassphrase":"pp-SECRET-1","keyPartAuthorization":"auth-SECRET-2",
  "serviceDomain":"app.example","videoSiteDomain":"video.example","podcastSiteDomain":"podcasts.example"})";

class CheckDeployment : public testing::TestWithParam<DeploymentCase> {};

// The settings as the application reads them: what it would refuse or
// ignore is an error here, one line, never a value.
TEST_P(CheckDeployment, ReportsWhatTheApplicationWouldRefuseOrIgnore)
{
    const DeploymentCase &c = GetParam();
    Workspace ws;
    const QString settings = c.settings.isEmpty() ? ws.path(QStringLiteral("deployment.json"))
                                                  : ws.write(QStringLiteral("deployment.json"), c.settings);
    const ToolRun run = runTool({QStringLiteral("check"), kPassphraseFile, ws.write(QStringLiteral("pass"), kPassphrase),
                                 QStringLiteral("--deployment"), settings,
                                 ws.write(QStringLiteral("config.enc"),
                                          seal(ws, "WEB_URL=https://app.example/\nLOGOUT_ENDPOINT=https://app.example/k\n"
                                                   "A_P_K=4815162342\n"))});
    EXPECT_EQ(run.out, "WEB_URL: text\nLOGOUT_ENDPOINT: text\nA_P_K: integer\n");
    if (c.problem.isEmpty()) {
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    } else {
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "lumivane-config: " + settings.toUtf8() + ": " + c.problem + "\n");
    }
    EXPECT_FALSE(run.err.contains("SECRET")) << run.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CheckDeployment,
    testing::Values(DeploymentCase{"good", kSettings, {}},
                    DeploymentCase{"international_domain", QByteArray(kSettings).replace("app.example", "bücher.example"), {}},
                    DeploymentCase{"misspelt_field", QByteArray(kSettings).replace("}", ",\"maxDownloadByte\":1}"),
                                   "unknown field maxDownloadByte (did you mean maxDownloadBytes?)"},
                    DeploymentCase{"not_a_host", QByteArray(kSettings).replace("app.example", "https://app.example"),
                                   "the field \"serviceDomain\" holds \"https://app.example\", which is not a host name"},
                    DeploymentCase{"missing", {}, "the deployment settings file is missing"}),
    [](const auto &info) { return std::string(info.param.name); });

// --- the pass phrase --------------------------------------------------------------

struct PassphraseCase {
    const char *name;
    QByteArray fileContent;
    bool opens;
};

void PrintTo(const PassphraseCase &c, std::ostream *os)
{
    *os << c.name;
}

class PassphraseFile : public testing::TestWithParam<PassphraseCase> {};

TEST_P(PassphraseFile, OneTrailingLineBreakIsIgnored)
{
    const PassphraseCase &c = GetParam();
    Workspace ws;
    const QByteArray text = "WEB_URL=https://app.example/home\n";
    const QByteArray container = seal(ws, text);
    const ToolRun run =
        runTool({QStringLiteral("open"), kPassphraseFile, ws.write(QStringLiteral("pass"), c.fileContent)}, container);
    if (c.opens) {
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.out, text);
    } else {
        expectOneErrorLine(run, 1);
        EXPECT_TRUE(run.err.contains("authentication failed (wrong pass phrase or damaged file)"))
            << run.err.toStdString();
        EXPECT_FALSE(run.err.contains(kPassphrase));
    }
}

INSTANTIATE_TEST_SUITE_P(Contents, PassphraseFile,
                         testing::Values(PassphraseCase{"as_is", kPassphrase, true},
                                         PassphraseCase{"lf", kPassphrase + "\n", true},
                                         PassphraseCase{"crlf", kPassphrase + "\r\n", true},
                                         PassphraseCase{"two_lf", kPassphrase + "\n\n", false},
                                         PassphraseCase{"lone_cr", kPassphrase + "\r", false},
                                         PassphraseCase{"trailing_space", kPassphrase + " ", false},
                                         PassphraseCase{"wrong", "Lumi-Vane#2027!\n", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Passphrase, FromStandardInputWithInputFile)
{
    Workspace ws;
    const QByteArray text = "A_P_K=7\n";
    const QString in = ws.write(QStringLiteral("config.enc"), seal(ws, text));
    const ToolRun run = runTool({QStringLiteral("open"), kPassphraseFile, QStringLiteral("-"), in}, kPassphrase + "\n");
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, text);
}

class WrongPassphrase : public testing::TestWithParam<const char *> {};

TEST_P(WrongPassphrase, GivesAuthenticationErrorAndNoOutput)
{
    Workspace ws;
    const QByteArray wrong = "not the right one";
    const QString in = ws.write(QStringLiteral("config.enc"), seal(ws, "A_P_K=4815162342\n"));
    const ToolRun run = runTool({QString::fromLatin1(GetParam()), kPassphraseFile, QStringLiteral("-"), in}, wrong);
    expectOneErrorLine(run, 1);
    EXPECT_TRUE(run.err.startsWith("lumivane-config: cannot decrypt"));
    EXPECT_TRUE(run.err.contains("authentication failed (wrong pass phrase or damaged file)")) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(wrong));
    EXPECT_FALSE(run.err.contains("4815162342"));
}

INSTANTIATE_TEST_SUITE_P(Commands, WrongPassphrase, testing::Values("open", "check"), [](const auto &info) { return std::string(info.param); });

struct EmptyPassphraseCase {
    const char *name;
    QByteArray content;
};

void PrintTo(const EmptyPassphraseCase &c, std::ostream *os)
{
    *os << c.content.toHex().toStdString();
}

class EmptyPassphrase : public testing::TestWithParam<EmptyPassphraseCase> {};

TEST_P(EmptyPassphrase, IsRefused)
{
    Workspace ws;
    const QString in = ws.write(QStringLiteral("config.enc"), seal(ws, "A=1\n"));
    const ToolRun run =
        runTool({QStringLiteral("open"), kPassphraseFile, ws.write(QStringLiteral("empty"), GetParam().content), in});
    expectOneErrorLine(run, 1);
    EXPECT_TRUE(run.err.contains("empty")) << run.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Files, EmptyPassphrase,
                         testing::Values(EmptyPassphraseCase{"no_bytes", QByteArray()},
                                         EmptyPassphraseCase{"newline", "\n"},
                                         EmptyPassphraseCase{"crlf", "\r\n"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Passphrase, UnreadableIsRefused)
{
    Workspace ws;
    const QString in = ws.write(QStringLiteral("config.enc"), seal(ws, "A=1\n"));
    const QString missing = ws.path(QStringLiteral("missing.pass"));
    const ToolRun run = runTool({QStringLiteral("open"), kPassphraseFile, missing, in});
    expectOneErrorLine(run, 1);
    EXPECT_EQ(run.err, "lumivane-config: cannot read " + missing.toUtf8() + ": No such file or directory\n");
}

// --- what the deployer gets told ----------------------------------------------------

// Every repeat is one error line, and nothing is sealed.
TEST(Seal, RefusesDuplicateKeysOneLineEach)
{
    Workspace ws;
    const ToolRun run = runTool({QStringLiteral("seal"), kPassphraseFile, ws.write(QStringLiteral("pass"), kPassphrase)},
                                "A_P_K=4815162342\r\nWEB_URL=https://app.example/\r\nA_P_K=6180339887\r\n"
                                "WEB_URL=https://app.example/x\r\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    EXPECT_EQ(run.err, "lumivane-config: duplicate key A_P_K on line 3 (first on line 1; the later line wins)\n"
                       "lumivane-config: duplicate key WEB_URL on line 4 (first on line 2; the later line wins)\n");
}

struct UnsealedCase {
    const char *name;
    QByteArray input;
};

void PrintTo(const UnsealedCase &c, std::ostream *os)
{
    *os << c.name;
}

// Each text, given to each command that expects a sealed file.
class Unsealed : public testing::TestWithParam<std::tuple<UnsealedCase, const char *>> {};

// The text as the deployer wrote it, given where the sealed file belongs.
TEST_P(Unsealed, OpenAndCheckSaySealItFirst)
{
    const auto &[text, command] = GetParam();
    Workspace ws;
    const QString pass = ws.write(QStringLiteral("pass"), kPassphrase);
    const QString in = ws.write(QStringLiteral("config.txt"), text.input);
    const ToolRun run = runTool({QString::fromLatin1(command), kPassphraseFile, pass, in});
    expectOneErrorLine(run, 1);
    EXPECT_EQ(run.err, "lumivane-config: " + in.toUtf8()
                           + " holds plain KEY=VALUE text, not a sealed configuration: seal it first "
                             "(lumivane-config seal)\n");
    EXPECT_FALSE(run.err.contains("4815162342"));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Unsealed,
    testing::Combine(
        testing::Values(UnsealedCase{"full", "WEB_URL=https://app.example/home\nLOGOUT_ENDPOINT=https://app.example/k\n"
                                             "A_P_K=4815162342\n"},
                        UnsealedCase{"one_line_without_dot", "A_P_K=4815162342"},
                        UnsealedCase{"comment_first", "# made by hand\nA_P_K = 4815162342\n"}),
        testing::Values("open", "check")),
    [](const auto &info) { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param); });

// A damaged container is still a container: its own reason, not "plain text".
TEST(Unsealed, ADamagedContainerKeepsItsReason)
{
    Workspace ws;
    const QString pass = ws.write(QStringLiteral("pass"), kPassphrase);
    QByteArray container = seal(ws, "A_P_K=4815162342\n");
    container[2] = container[2] == 'A' ? 'B' : 'A';
    const ToolRun run = runTool({QStringLiteral("check"), kPassphraseFile, pass, ws.write(QStringLiteral("c"), container)});
    expectOneErrorLine(run, 1);
    EXPECT_TRUE(run.err.contains("authentication failed")) << run.err.toStdString();
}

struct ModeCase {
    const char *name;
    int mode;
    bool warned;
};

void PrintTo(const ModeCase &c, std::ostream *os)
{
    *os << c.name;
}

class PassphraseFileMode : public testing::TestWithParam<ModeCase> {};

// A warning, not a refusal: the command still does its work.
TEST_P(PassphraseFileMode, OpenToOthersIsWarnedAbout)
{
    const ModeCase &c = GetParam();
    Workspace ws;
    const QString pass = ws.write(QStringLiteral("pass"), kPassphrase);
    ASSERT_EQ(::chmod(QFile::encodeName(pass).constData(), mode_t(c.mode)), 0);
    const ToolRun run = runTool({QStringLiteral("seal"), kPassphraseFile, pass}, "A=1\n");
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_FALSE(run.out.isEmpty());
    const QByteArray warning = "lumivane-config: warning: the pass phrase file " + pass.toUtf8()
        + " is open to its group or others (mode " + QByteArray::number(c.mode, 8).rightJustified(4, '0')
        + "): make it private (chmod 600)\n";
    EXPECT_EQ(run.err, c.warned ? warning : QByteArray());
    EXPECT_FALSE(run.err.contains(kPassphrase));
}

INSTANTIATE_TEST_SUITE_P(Modes, PassphraseFileMode,
                         testing::Values(ModeCase{"owner_only", 0600, false}, ModeCase{"owner_read_only", 0400, false},
                                         ModeCase{"world_readable", 0644, true}, ModeCase{"group_readable", 0640, true},
                                         ModeCase{"group_writable", 0620, true}),
                         [](const auto &info) { return std::string(info.param.name); });

class UnreadableInput : public testing::TestWithParam<const char *> {};

TEST_P(UnreadableInput, NamesTheFile)
{
    Workspace ws;
    const QString pass = ws.write(QStringLiteral("pass"), kPassphrase);
    const QString missing = ws.path(QStringLiteral("missing.enc"));
    const ToolRun run = runTool({QString::fromLatin1(GetParam()), kPassphraseFile, pass, missing});
    expectOneErrorLine(run, 1);
    EXPECT_EQ(run.err, "lumivane-config: cannot read " + missing.toUtf8() + ": No such file or directory\n");
}

INSTANTIATE_TEST_SUITE_P(Commands, UnreadableInput, testing::Values("seal", "open", "check"), [](const auto &info) { return std::string(info.param); });

// --- usage ------------------------------------------------------------------------

struct UsageCase {
    const char *name;
    QStringList args; // {P}, {IN} and {OUT} stand for files in the workspace
};

void PrintTo(const UsageCase &c, std::ostream *os)
{
    *os << c.name;
}

class Usage : public testing::TestWithParam<UsageCase> {};

TEST_P(Usage, ExitsWithTwoAndAHint)
{
    Workspace ws;
    const QString pass = ws.write(QStringLiteral("pass"), kPassphrase);
    const QString in = ws.write(QStringLiteral("config.enc"), seal(ws, "A=1\n"));
    QStringList args = GetParam().args;
    args.replaceInStrings(QStringLiteral("{P}"), pass);
    args.replaceInStrings(QStringLiteral("{IN}"), in);
    args.replaceInStrings(QStringLiteral("{OUT}"), ws.path(QStringLiteral("out.enc")));

    const ToolRun run = runTool(args, kPassphrase + "\n");
    expectOneErrorLine(run, 2);
    EXPECT_TRUE(run.err.contains("--help")) << run.err.toStdString();
    // Arguments are never echoed: one of them might be a pass phrase typed in the wrong place.
    EXPECT_FALSE(run.err.contains("s3cret")) << run.err.toStdString();
    EXPECT_FALSE(QFile::exists(ws.path(QStringLiteral("out.enc"))));
}

INSTANTIATE_TEST_SUITE_P(
    Errors, Usage,
    testing::Values(UsageCase{"no_command", {}}, UsageCase{"unknown_command", {"s3cret"}},
                    UsageCase{"no_passphrase_file_and_no_terminal", {"open", "{IN}"}},
                    UsageCase{"passphrase_and_input_both_stdin", {"open", "--passphrase-file", "-"}},
                    UsageCase{"passphrase_and_input_both_stdin_explicit", {"check", "--passphrase-file", "-", "-"}},
                    UsageCase{"extra_argument", {"open", "--passphrase-file", "{P}", "{IN}", "s3cret"}},
                    UsageCase{"option_without_value", {"open", "{IN}", "--passphrase-file"}},
                    UsageCase{"unknown_option", {"open", "--passphrase-file", "{P}", "--s3cret", "{IN}"}},
                    UsageCase{"passphrase_on_command_line", {"open", "--passphrase=s3cret", "{IN}"}},
                    UsageCase{"output_for_open", {"open", "--passphrase-file", "{P}", "{IN}", "-o", "{OUT}"}},
                    UsageCase{"deployment_for_seal",
                              {"seal", "--passphrase-file", "{P}", "--deployment", "{P}", "{IN}", "-o", "{OUT}"}},
                    UsageCase{"deployment_without_file", {"check", "--passphrase-file", "{P}", "{IN}", "--deployment"}},
                    UsageCase{"option_twice",
                              {"seal", "--passphrase-file", "{P}", "--passphrase-file", "{P}", "{IN}", "-o", "{OUT}"}}),
    [](const auto &info) { return std::string(info.param.name); });

struct HelpCase {
    const char *name;
    QStringList args;
};

void PrintTo(const HelpCase &c, std::ostream *os)
{
    *os << c.args.join(' ').toStdString();
}

class Help : public testing::TestWithParam<HelpCase> {};

TEST_P(Help, PrintsUsageToStandardOutput)
{
    const ToolRun run = runTool(GetParam().args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.contains("lumivane-config seal")) << run.out.toStdString();
    EXPECT_TRUE(run.err.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Asked, Help,
                         testing::Values(HelpCase{"alone", {"--help"}}, HelpCase{"after_a_command", {"seal", "--help"}}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- OUT ---------------------------------------------------------------------------

int modeOf(const QString &path)
{
    struct stat st = {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return int(st.st_mode & 07777);
}

struct FailedSealCase {
    const char *name;
    QByteArray passphrase;
    const char *inName; // nullptr: standard input
    QByteArray input;
};

void PrintTo(const FailedSealCase &c, std::ostream *os)
{
    *os << c.name;
}

class FailedSeal : public testing::TestWithParam<FailedSealCase> {};

TEST_P(FailedSeal, LeavesAnExistingOutUntouched)
{
    const FailedSealCase &c = GetParam();
    Workspace ws;
    const QString out = ws.write(QStringLiteral("out.enc"), "old content");
    QStringList args = {QStringLiteral("seal"), kPassphraseFile, ws.write(QStringLiteral("pass"), c.passphrase),
                        QStringLiteral("-o"), out};
    if (c.inName) {
        args << ws.path(QString::fromLatin1(c.inName));
        if (!c.input.isNull())
            ws.write(QString::fromLatin1(c.inName), c.input);
    }
    const QStringList before = ws.entries();

    const ToolRun run = runTool(args, c.inName ? QByteArray() : c.input);
    expectOneErrorLine(run, 1);
    EXPECT_EQ(ws.read(QStringLiteral("out.enc")), "old content");
    EXPECT_EQ(ws.entries(), before);
}

INSTANTIATE_TEST_SUITE_P(Causes, FailedSeal,
                         testing::Values(FailedSealCase{"invalid_utf8_file", kPassphrase, "in.txt", "A=\xff\n"},
                                         FailedSealCase{"invalid_utf8_stdin", kPassphrase, nullptr, "A=\xc0\x80\n"},
                                         FailedSealCase{"missing_input", kPassphrase, "missing.txt", QByteArray()},
                                         FailedSealCase{"input_is_a_folder", kPassphrase, ".", QByteArray()},
                                         FailedSealCase{"empty_passphrase", "\n", "in.txt", "A=1\n"},
                                         FailedSealCase{"duplicate_key", kPassphrase, "in.txt", "A=1\nB=2\nA=3\n"}),
                         [](const auto &info) { return std::string(info.param.name); });

struct OutCase {
    const char *name;
    const char *file;
    QStringList entriesAfter;
};

void PrintTo(const OutCase &c, std::ostream *os)
{
    *os << c.file;
}

class SealedOut : public testing::TestWithParam<OutCase> {};

TEST_P(SealedOut, SuccessfulSealReplacesOrCreatesOwnerOnly)
{
    Workspace ws;
    const QString pass = ws.write(QStringLiteral("pass"), kPassphrase);
    const QString in = ws.write(QStringLiteral("in.txt"), "WEB_URL=https://app.example/\n");
    const QString existing = ws.write(QStringLiteral("existing.enc"), "old content");
    ASSERT_TRUE(
        QFile::setPermissions(existing, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));

    const QString out = ws.path(QString::fromLatin1(GetParam().file));
    const ToolRun sealed = runTool({QStringLiteral("seal"), kPassphraseFile, pass, in, QStringLiteral("-o"), out});
    EXPECT_EQ(sealed.exitCode, 0) << sealed.err.toStdString();
    EXPECT_TRUE(sealed.out.isEmpty());
    EXPECT_EQ(modeOf(out), 0600);
    const ToolRun opened = runTool({QStringLiteral("open"), kPassphraseFile, pass, out});
    EXPECT_EQ(opened.out, "WEB_URL=https://app.example/\n");
    // Nothing but the files named above: no temporary file is left behind.
    EXPECT_EQ(ws.entries(), GetParam().entriesAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SealedOut,
    testing::Values(OutCase{"replaces_a_readable_file", "existing.enc", {"existing.enc", "in.txt", "pass"}},
                    OutCase{"creates_a_new_file", "new.enc", {"existing.enc", "in.txt", "new.enc", "pass"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Out, MissingFolderIsAnError)
{
    Workspace ws;
    const QString out = ws.path(QStringLiteral("no-such-folder/out.enc"));
    const ToolRun run = runTool({QStringLiteral("seal"), kPassphraseFile, ws.write(QStringLiteral("pass"), kPassphrase),
                                 QStringLiteral("-o"), out},
                                "A=1\n");
    expectOneErrorLine(run, 1);
    EXPECT_TRUE(run.err.contains(out.toUtf8())) << run.err.toStdString();
}

} // namespace
