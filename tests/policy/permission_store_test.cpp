#include "core/error.h"
#include "policy/permission_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace lumivane;

namespace {

const QString kOrigin = QStringLiteral("https://app.example.org");

class PermissionStoreTest : public testing::Test {
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("permissions.json")); }
    void writeFile(const QByteArray &bytes) const
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QByteArray readFile(const QString &name) const
    {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QTemporaryDir m_dir;
};

TEST_F(PermissionStoreTest, AnswersOutliveTheStoreThatTookThem)
{
    {
        PermissionStore store(path());
        EXPECT_EQ(store.answer(kOrigin, QStringLiteral("notifications")), std::nullopt);
        store.remember(kOrigin, QStringLiteral("notifications"), true);
        store.remember(kOrigin, QStringLiteral("camera"), false);
        store.remember(QStringLiteral("https://chat.example.org"), QStringLiteral("camera"), true);
    }
    PermissionStore reopened(path());
    EXPECT_TRUE(reopened.problem().isEmpty());
    EXPECT_EQ(reopened.answer(kOrigin, QStringLiteral("notifications")), std::optional<bool>(true));
    EXPECT_EQ(reopened.answer(kOrigin, QStringLiteral("camera")), std::optional<bool>(false));
    EXPECT_EQ(reopened.answer(QStringLiteral("https://chat.example.org"), QStringLiteral("camera")), std::optional<bool>(true));
    // Per origin: another port or scheme is another site.
    EXPECT_EQ(reopened.answer(QStringLiteral("http://app.example.org"), QStringLiteral("notifications")), std::nullopt);
    EXPECT_EQ(reopened.answer(kOrigin, QStringLiteral("microphone")), std::nullopt);
}

TEST_F(PermissionStoreTest, ALaterAnswerReplacesTheEarlierOne)
{
    PermissionStore store(path());
    store.remember(kOrigin, QStringLiteral("camera"), true);
    store.remember(kOrigin, QStringLiteral("camera"), false);
    EXPECT_EQ(PermissionStore(path()).answer(kOrigin, QStringLiteral("camera")), std::optional<bool>(false));
}

TEST_F(PermissionStoreTest, EveryAnswerIsWrittenWholeWithNothingLeftBeside)
{
    PermissionStore store(path());
    store.remember(kOrigin, QStringLiteral("notifications"), true);
    const QJsonDocument document = QJsonDocument::fromJson(readFile(path()));
    EXPECT_EQ(document.object().value(QStringLiteral("origins")).toObject().value(kOrigin).toObject()
                  .value(QStringLiteral("notifications")).toString(),
              QStringLiteral("allow"));
    // QSaveFile writes a temporary file and renames it over the old one.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("permissions.json")});
}

// Under the usual umask a new file would be 0644, and an old one may be.
TEST_F(PermissionStoreTest, TheFileIsTheUsersAloneWhateverTheUmask)
{
    const auto mode = [this] {
        struct stat info {};
        ::stat(QFile::encodeName(path()).constData(), &info);
        return info.st_mode & 07777;
    };
    const mode_t old = ::umask(022);
    PermissionStore store(path());
    store.remember(kOrigin, QStringLiteral("camera"), true);
    EXPECT_EQ(mode(), mode_t(0600));
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0644), 0);
    store.remember(kOrigin, QStringLiteral("camera"), false);
    EXPECT_EQ(mode(), mode_t(0600));
    ::umask(old);
}

TEST_F(PermissionStoreTest, AnUnwritableFolderRaisesAndKeepsTheAnswerForThisRun)
{
    PermissionStore store(m_dir.filePath(QStringLiteral("plain-file/permissions.json")));
    QFile blocker(m_dir.filePath(QStringLiteral("plain-file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(store.remember(kOrigin, QStringLiteral("camera"), true), Error);
    EXPECT_EQ(store.answer(kOrigin, QStringLiteral("camera")), std::optional<bool>(true));
}

struct CorruptCase {
    const char *name;
    QByteArray bytes;
    const char *problem;
};

class CorruptFileTest : public PermissionStoreTest, public testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptFileTest, IsSetAsideWithOneProblemAndTheStoreStartsEmpty)
{
    writeFile(GetParam().bytes);
    PermissionStore store(path());
    EXPECT_TRUE(store.problem().contains(QLatin1String(GetParam().problem))) << store.problem().toStdString();
    EXPECT_TRUE(store.problem().contains(path()));
    EXPECT_EQ(store.answer(kOrigin, QStringLiteral("notifications")), std::nullopt);
    // Nothing is lost: the file is kept aside, and a new answer does not overwrite it.
    EXPECT_EQ(readFile(path() + QStringLiteral(".corrupt")), GetParam().bytes);
    store.remember(kOrigin, QStringLiteral("camera"), false);
    EXPECT_EQ(readFile(path() + QStringLiteral(".corrupt")), GetParam().bytes);
    EXPECT_TRUE(PermissionStore(path()).problem().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, CorruptFileTest,
    testing::Values(CorruptCase{"Truncated", QByteArray(R"({"origins":{"https://app.example.org":{"notif)"), "is not JSON"},
                    CorruptCase{"Binary", QByteArray("\x00\xff\x10garbage", 10), "is not JSON"},
                    CorruptCase{"Empty", QByteArray(), "is not JSON"},
                    CorruptCase{"NoOrigins", QByteArray(R"({"version":1})"), "no \"origins\" object"},
                    CorruptCase{"OriginNotObject", QByteArray(R"({"origins":{"https://app.example.org":true}})"),
                                "not an object"},
                    CorruptCase{"UnknownAnswer",
                                QByteArray(R"({"origins":{"https://app.example.org":{"camera":"maybe"}}})"),
                                "neither \"allow\" nor \"deny\""}),
    [](const testing::TestParamInfo<CorruptCase> &info) { return std::string(info.param.name); });

TEST_F(PermissionStoreTest, ForgetsOneOriginOrEverything)
{
    PermissionStore store(path());
    store.remember(kOrigin, QStringLiteral("camera"), true);
    store.remember(QStringLiteral("https://chat.example.org"), QStringLiteral("camera"), true);
    store.forget(kOrigin);
    EXPECT_EQ(store.answer(kOrigin, QStringLiteral("camera")), std::nullopt);
    EXPECT_EQ(PermissionStore(path()).answer(QStringLiteral("https://chat.example.org"), QStringLiteral("camera")),
              std::optional<bool>(true));
    store.forget();
    EXPECT_EQ(PermissionStore(path()).answer(QStringLiteral("https://chat.example.org"), QStringLiteral("camera")),
              std::nullopt);
}

// What the site permissions dialog lists and changes: every answer in a fixed
// order, and one answer forgotten with the site's others kept, on disk too.
TEST_F(PermissionStoreTest, ListsEveryAnswerAndForgetsOne)
{
    PermissionStore store(path());
    store.remember(QStringLiteral("https://chat.example.org"), QStringLiteral("microphone"), true);
    store.remember(kOrigin, QStringLiteral("notifications"), true);
    store.remember(kOrigin, QStringLiteral("camera"), false);
    const auto lines = [](const PermissionStore &s) {
        QStringList all;
        for (const PermissionStore::Entry &e : s.entries())
            all << QStringLiteral("%1 %2 %3").arg(e.origin, e.capability, e.allowed ? QStringLiteral("+") : QStringLiteral("-"));
        return all;
    };
    EXPECT_EQ(lines(store), (QStringList{QStringLiteral("https://app.example.org camera -"),
                                         QStringLiteral("https://app.example.org notifications +"),
                                         QStringLiteral("https://chat.example.org microphone +")}));

    store.forget(kOrigin, QStringLiteral("camera"));
    store.forget(kOrigin, QStringLiteral("location")); // never answered: nothing changes
    const QStringList kept{QStringLiteral("https://app.example.org notifications +"),
                           QStringLiteral("https://chat.example.org microphone +")};
    EXPECT_EQ(lines(store), kept);
    EXPECT_EQ(lines(PermissionStore(path())), kept);

    // The last answer of a site takes the site with it.
    store.forget(QStringLiteral("https://chat.example.org"), QStringLiteral("microphone"));
    const QJsonObject origins = QJsonDocument::fromJson(readFile(path())).object().value(QStringLiteral("origins")).toObject();
    EXPECT_EQ(origins.keys(), QStringList{kOrigin});
}

TEST_F(PermissionStoreTest, ADeletedFileForgetsEverythingWithoutAProblem)
{
    PermissionStore(path()).remember(kOrigin, QStringLiteral("camera"), true);
    ASSERT_TRUE(QFile::remove(path()));
    PermissionStore store(path());
    EXPECT_TRUE(store.problem().isEmpty());
    EXPECT_EQ(store.answer(kOrigin, QStringLiteral("camera")), std::nullopt);
}

} // namespace
