#include "config/env.h"

#include "developer_log_capture.h"
#include "test_vectors.h"

#include <gtest/gtest.h>

using namespace lumivane;

namespace {

struct Sealed {
    Secret passphrase{std::string_view("test pass phrase")};
    EnvStringLoader loader;
    explicit Sealed(const char *plain) : loader(EnvEncryption(passphrase).encrypt(plain)) {}
};

const char *const kConfig = "WEB_URL=https://app.svc.example/home\nA_P_K=4815162342\nRATIO=0.5\nDEBUG=true\nBAD=12ab\n";

TEST(EnvReader, ReadsAreTypedWithoutConversion)
{
    Sealed sealed(kConfig);
    EnvReader reader;
    reader.load(sealed.loader, sealed.passphrase);

    struct Case {
        const char *key;
        std::optional<ConfigType> type;
        bool present;
    } cases[] = {
        {"WEB_URL", ConfigType::Text, true},     {"WEB_URL", ConfigType::Integer, false},
        {"A_P_K", ConfigType::Integer, true},    {"A_P_K", ConfigType::Real, false},
        {"A_P_K", ConfigType::Text, false},      {"RATIO", ConfigType::Real, true},
        {"RATIO", ConfigType::Integer, false},   {"DEBUG", ConfigType::Boolean, true},
        {"DEBUG", ConfigType::Text, false},      {"BAD", ConfigType::Integer, false},
        {"BAD", ConfigType::Text, true},         {"MISSING", ConfigType::Text, false},
        {"MISSING", std::nullopt, false},        {"A_P_K", std::nullopt, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(reader.read(QString::fromLatin1(c.key), c.type).has_value(), c.present) << c.key;
    EXPECT_EQ(std::get<std::int64_t>(*reader.read(QStringLiteral("A_P_K"))), 4815162342LL);
}

TEST(EnvReader, AbsentBeforeLoad)
{
    EnvReader reader;
    EXPECT_FALSE(reader.isLoaded());
    EXPECT_TRUE(reader.toJson().empty());
    EXPECT_FALSE(reader.read(QStringLiteral("WEB_URL")).has_value());
}

TEST(EnvReader, FailedLoadLogsOneDeveloperMessageAndKeepsPreviousText)
{
    Sealed sealed(kConfig);
    EnvReader reader;
    {
        DeveloperLogCapture log;
        reader.load(sealed.loader, Secret(std::string_view("another pass phrase")));
        ASSERT_EQ(log.messages.size(), 1);
        EXPECT_EQ(log.messages[0], QStringLiteral("\x1b[1mEnvReader:\x1b[31m Unable to load data\x1b[0m\n"
                                                  "Exception: authentication failed (wrong pass phrase or damaged file)"));
    }
    EXPECT_FALSE(reader.read(QStringLiteral("WEB_URL")).has_value());
    EXPECT_FALSE(reader.isLoaded());
    // Kept for start-up's warning line: the reason, no value from the file.
    EXPECT_EQ(reader.loadError(), QStringLiteral("authentication failed (wrong pass phrase or damaged file)"));

    reader.load(sealed.loader, sealed.passphrase);
    EXPECT_TRUE(reader.loadError().isEmpty());
    reader.load(EnvStringLoader("garbage"), sealed.passphrase);
    EXPECT_TRUE(reader.read(QStringLiteral("WEB_URL"), ConfigType::Text).has_value());
}

TEST(EnvReader, DeveloperLogIsOffByDefault)
{
    int seen = 0;
    static int *counter = nullptr;
    counter = &seen;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {
        ++*counter;
    });
    EnvReader reader;
    reader.load(EnvStringLoader("garbage"), Secret(std::string_view("p")));
    qInstallMessageHandler(previous);
    EXPECT_EQ(seen, 0);
}

// Each step loads what it reads, so the result does not depend on what an
// earlier test (or an earlier repeat) left in the process-wide reader.
TEST(Env, FacadeServesTheProcessWideReader)
{
    Sealed without("A_P_K=1\n");
    Env::load(without.loader, without.passphrase);
    EXPECT_FALSE(Env::readText(QStringLiteral("WEB_URL")).has_value());
    EXPECT_EQ(Env::readInteger(QStringLiteral("A_P_K")), 1);

    Sealed sealed(kConfig);
    Env::load(sealed.loader, sealed.passphrase);
    EXPECT_EQ(&Env::instance(), &Env::instance());
    EXPECT_EQ(Env::readText(QStringLiteral("WEB_URL")), QStringLiteral("https://app.svc.example/home"));
    EXPECT_EQ(Env::readInteger(QStringLiteral("A_P_K")), 4815162342LL);
    EXPECT_FALSE(Env::readInteger(QStringLiteral("WEB_URL")).has_value());
}

} // namespace
