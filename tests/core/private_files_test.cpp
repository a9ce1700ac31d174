// The user's data folder and files stay private whatever the umask.
#include "core/private_files.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace lumivane;

namespace {

mode_t modeOf(const QString &path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// The usual desktop umask, which would make new files 0644 and folders 0755.
class UsualUmask : public testing::Test {
protected:
    void SetUp() override { m_old = ::umask(022); }
    void TearDown() override { ::umask(m_old); }
    mode_t m_old = 0;
    QTemporaryDir m_dir;
};

TEST_F(UsualUmask, FoldersAreMadeAndTightenedTo0700)
{
    const QString fresh = m_dir.filePath(QStringLiteral("a/b/Lumivane"));
    ASSERT_TRUE(makePrivateFolder(fresh));
    EXPECT_EQ(modeOf(fresh), mode_t(0700));

    const QString old = m_dir.filePath(QStringLiteral("old"));
    ASSERT_EQ(::mkdir(QFile::encodeName(old).constData(), 0755), 0);
    ASSERT_TRUE(makePrivateFolder(old));
    EXPECT_EQ(modeOf(old), mode_t(0700));

    // One anybody could write to is not quietly made safe: the single-instance check refuses it.
    const QString open = m_dir.filePath(QStringLiteral("open"));
    ASSERT_EQ(::mkdir(QFile::encodeName(open).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    ASSERT_TRUE(makePrivateFolder(open));
    EXPECT_EQ(modeOf(open), mode_t(0777));

    QFile(m_dir.filePath(QStringLiteral("plain"))).open(QIODevice::WriteOnly);
    EXPECT_FALSE(makePrivateFolder(m_dir.filePath(QStringLiteral("plain"))));
}

TEST_F(UsualUmask, FilesAreMadeAndTightenedTo0600KeepingTheirContents)
{
    const QString fresh = m_dir.filePath(QStringLiteral("preferences.ini"));
    ASSERT_TRUE(makePrivateFile(fresh));
    EXPECT_EQ(modeOf(fresh), mode_t(0600));
    EXPECT_EQ(QFileInfo(fresh).size(), 0);

    const QString old = m_dir.filePath(QStringLiteral("permissions.json"));
    {
        QFile file(old);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{}");
    }
    ASSERT_EQ(modeOf(old), mode_t(0644));
    ASSERT_TRUE(makePrivateFile(old));
    EXPECT_EQ(modeOf(old), mode_t(0600));
    EXPECT_EQ(QFileInfo(old).size(), 2);

    EXPECT_FALSE(makePrivateFile(m_dir.filePath(QStringLiteral("missing/x"))));
}

} // namespace
