/*
 * Checks readRegularFile against real files, links, a FIFO and device nodes. Each read must give
 * either the complete bytes with FileProblem::None or no bytes with a named problem. The fixture
 * creates entries in a temporary folder, and the tests read them with a cap small enough to cross
 * cheaply.
 */
#include "core/regular_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace lumivane;

namespace {

constexpr qint64 kCap = 64;

class RegularFile : public testing::Test {
protected:
    // WriteOnly truncates, so one name can be used again. The QFile closes, and so flushes, when
    // it goes out of scope, before the caller reads the returned path.
    QString write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(m_dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

TEST_F(RegularFile, ReadsWholeFilesUpToTheCap)
{
    // Nothing, a short text and exactly 64 bytes: a file as long as the cap is still read, while
    // the next test has 65 bytes refused.
    const QByteArray cases[] = {"", "A=1\n", QByteArray(kCap, 'x')};
    for (const QByteArray &bytes : cases) {
        const FileContents read = readRegularFile(write(QStringLiteral("f"), bytes), kCap);
        EXPECT_EQ(read.problem, FileProblem::None) << bytes.size();
        EXPECT_EQ(read.bytes, bytes);
    }
    // A link to a regular file is read as that file.
    const QString target = write(QStringLiteral("target"), "linked");
    ASSERT_TRUE(QFile::link(target, path(QStringLiteral("link"))));
    EXPECT_EQ(readRegularFile(path(QStringLiteral("link")), kCap).bytes, "linked");
}

// None of these may hang, fill memory or hand back a partial read.
TEST_F(RegularFile, RefusesWhatIsNotAWholeRegularFile)
{
    // Opening a FIFO for reading normally blocks until a writer comes, and there is none here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("fifo"))).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path(QStringLiteral("zero"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("nowhere")), path(QStringLiteral("dangling"))));
    struct Case {
        QString path;
        FileProblem problem;
    } cases[] = {
        {write(QStringLiteral("big"), QByteArray(kCap + 1, 'x')), FileProblem::TooLarge},
        {path(QStringLiteral("missing")), FileProblem::Missing},
        {path(QStringLiteral("dangling")), FileProblem::Missing},
        {path(QStringLiteral("fifo")), FileProblem::NotRegularFile},
        {path(QStringLiteral("zero")), FileProblem::NotRegularFile},
        {QStringLiteral("/dev/null"), FileProblem::NotRegularFile},
        {m_dir.path(), FileProblem::NotRegularFile},
        {path(QStringLiteral("missing/below")), FileProblem::Missing},
        {write(QStringLiteral("file"), "x") + QStringLiteral("/below"), FileProblem::Unreadable},
    };
    for (const Case &c : cases) {
        const FileContents read = readRegularFile(c.path, kCap);
        EXPECT_EQ(read.problem, c.problem) << c.path.toStdString();
        EXPECT_TRUE(read.bytes.isEmpty()) << c.path.toStdString();
        // Both sides are booleans: a reason must be there for Unreadable and must be absent for
        // the other problems.
        EXPECT_EQ(read.reason.isEmpty(), c.problem != FileProblem::Unreadable) << c.path.toStdString();
    }
}

// A file may hold more than its size said a moment ago (it grew since; the
// kernel's own files always say 0): it is read whole, or refused past the cap.
TEST_F(RegularFile, ReadsOnPastTheSizeItSaid)
{
    const QString status = QStringLiteral("/proc/self/status");
    const FileContents whole = readRegularFile(status, 64 * 1024);
    EXPECT_EQ(whole.problem, FileProblem::None);
    EXPECT_TRUE(whole.bytes.startsWith("Name:")) << whole.bytes.left(40).toStdString();
    EXPECT_TRUE(whole.bytes.contains("\nPid:"));

    // The size says 0, which is under the cap, so only counting the bytes as they are read can
    // show that there are more than 64.
    const FileContents capped = readRegularFile(status, kCap);
    EXPECT_EQ(capped.problem, FileProblem::TooLarge);
    EXPECT_TRUE(capped.bytes.isEmpty());
}

} // namespace
