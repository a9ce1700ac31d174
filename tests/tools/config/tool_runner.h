#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Runs the real lumivane-config binary with pipes on all three streams, so
// standard input is never a terminal.
struct ToolRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline ToolRun runTool(const QStringList &args, const QByteArray &input = {})
{
    QProcess process;
    process.start(QStringLiteral(LUMIVANE_BIN_DIR "/lumivane-config"), args);
    if (!process.waitForStarted(-1)) {
        ADD_FAILURE() << "cannot start lumivane-config: " << process.errorString().toStdString();
        return {};
    }
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "lumivane-config crashed";
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

// A failure as the tool must report it: the exit code, nothing on standard
// output, exactly one "lumivane-config: " line on standard error.
inline void expectOneErrorLine(const ToolRun &run, int exitCode)
{
    EXPECT_EQ(run.exitCode, exitCode) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    EXPECT_TRUE(run.err.startsWith("lumivane-config: ")) << run.err.toStdString();
    EXPECT_TRUE(run.err.endsWith('\n')) << run.err.toStdString();
    EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
}

// A scratch folder; files are written byte for byte, private to their owner
// as a deployer keeps them (the tool warns about a pass phrase file others may read).
class Workspace {
public:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QString write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
        EXPECT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) << name.toStdString();
        EXPECT_EQ(file.write(bytes), bytes.size());
        return file.fileName();
    }

    QByteArray read(const QString &name) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        return file.readAll();
    }

    QStringList entries() const
    {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

private:
    QTemporaryDir m_dir;
};
