// lumivane-config repo as a deployer runs it, without root, against real gpg,
// dpkg-deb and apt-ftparchive: bad keys and bad packages are refused with one
// line and nothing written; a good run gives a repository that verifies with
// nothing but the public key it carries, and a later run replaces it whole.

#include "row_name.h"
#include "tool_runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Holds the word SECRET, as does the wrong pass phrase in the refusal rows, so one search for that
// word shows whether either of them leaked into an error message.
const QByteArray kKeyPassphrase = "kp-SECRET-3f9a21";
// Has no slash at the end on purpose of the check on the .sources file, which expects the address
// followed by one slash.
const QString kUrl = QStringLiteral("http://127.0.0.1:8080/desk");

// A status of -1 means there is no exit code: the program never started or did not end normally.
// No expected status in the tests is -1, so both cases fail the check.
struct Outcome {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end and collects both output streams. There is no time limit, so a program
// that waits for something hangs the suite. If it cannot start, the reason goes into err, where
// the failure messages of the callers print it.
Outcome run(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(-1))
        return {-1, {}, process.errorString().toUtf8()};
    process.write(input);
    // Sends end of file once the input is written. Without it gpg --import would keep waiting for
    // more data, and the wait below never gives up.
    process.closeWriteChannel();
    process.waitForFinished(-1);
    // exitCode() means something only after a normal exit, so a crash is turned into -1 here.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// Keeps the permission bits together with setuid, setgid and sticky, and drops the file type:
// 0100644 becomes 0644. A path that cannot be read gives -1, which equals no expected mode, so a
// missing file fails the mode checks too.
int modeOf(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// One gpg home for the whole suite, with the keys the rows need. The agent
// caches no pass phrase, so a wrong one is never saved by an earlier right one.
class Keys {
public:
    // The order matters: the environment and the agent's settings must be in place before the
    // first gpg call, because that call starts the agent, which reads its settings as it starts.
    Keys()
    {
        // Child processes inherit this, so gpg uses the temporary home and leaves the keys of
        // whoever runs the tests alone.
        qputenv("GNUPGHOME", m_home.path().toUtf8());
        QFile agent(m_home.filePath(QStringLiteral("gpg-agent.conf")));
        agent.open(QIODevice::WriteOnly);
        agent.write("default-cache-ttl 0\nmax-cache-ttl 0\n");
        agent.close();
        generate({QStringLiteral("Repo Key <repo@acme.example>")});
        // Made as of 2020 with one day to live: expired ever since.
        generate({QStringLiteral("Old Key <old@acme.example>")}, {QStringLiteral("--faked-system-time"), QStringLiteral("20200101T000000")},
                 QStringLiteral("1d"));
        generate({QStringLiteral("Locked Key <locked@acme.example>")}, {}, QStringLiteral("1y"), kKeyPassphrase);
        // Someone else's key, of which only the public half is here.
        QTemporaryDir other;
        // The second home gets the same agent settings. The copy needs a target that does not
        // exist yet, which holds in a fresh folder.
        QFile(m_home.filePath(QStringLiteral("gpg-agent.conf"))).copy(other.filePath(QStringLiteral("gpg-agent.conf")));
        // --homedir takes precedence over GNUPGHOME, so commands that start with these arguments
        // work on the other home and leave the main one as it is.
        const QStringList home{QStringLiteral("--homedir"), other.path()};
        generate({QStringLiteral("Other Key <other@acme.example>")}, home);
        // --export writes public keys only, and with no name given it writes all of them, here
        // just one. Piped into the import below, it leaves the main home knowing the key without
        // being able to sign with it.
        const Outcome exported = run(QStringLiteral("gpg"), home + QStringList{QStringLiteral("--batch"), QStringLiteral("--export")});
        EXPECT_EQ(run(QStringLiteral("gpg"), {QStringLiteral("--batch"), QStringLiteral("--import")}, exported.out).status, 0);
        // Generating the key started an agent for this second home. It is stopped while the folder
        // still exists, since the folder is removed at the end of this constructor.
        run(QStringLiteral("gpgconf"), home + QStringList{QStringLiteral("--kill"), QStringLiteral("gpg-agent")});
    }
    // The body of a destructor runs before the members are destroyed, so the agent is stopped
    // before m_home removes the folder it works in.
    ~Keys() { run(QStringLiteral("gpgconf"), {QStringLiteral("--kill"), QStringLiteral("gpg-agent")}); }

    QString home() const { return m_home.path(); }

private:
    // Makes one signing key without any prompt. The values in extra come first because gpg wants
    // its options before the command. A failure is recorded but does not stop the remaining keys
    // from being made.
    void generate(const QStringList &uid, const QStringList &extra = {}, const QString &expiry = QStringLiteral("1y"),
                  const QByteArray &passphrase = {})
    {
        // Loopback mode lets gpg take the pass phrase from its own options instead of opening a
        // pinentry dialog, which would block an unattended run.
        QStringList arguments = extra + QStringList{QStringLiteral("--batch"), QStringLiteral("--pinentry-mode"), QStringLiteral("loopback")};
        // Test keys: the pass phrase on standard input, or none at all.
        arguments << (passphrase.isEmpty() ? QStringList{QStringLiteral("--passphrase"), QString()}
                                           : QStringList{QStringLiteral("--passphrase-fd"), QStringLiteral("0")});
        // The order after the command is fixed: user id, algorithm, usage, expiry. With the clock
        // faked to 2020-01-01 and an expiry of 1d, the old key ends on 2020-01-02, the date the
        // expired key row looks for.
        arguments << QStringLiteral("--quick-gen-key") << uid << QStringLiteral("ed25519") << QStringLiteral("sign") << expiry;
        // gpg reads the pass phrase from descriptor 0 up to the line end, so the newline ends it
        // and is not part of it.
        const Outcome made = run(QStringLiteral("gpg"), arguments, passphrase.isEmpty() ? QByteArray() : passphrase + '\n');
        EXPECT_EQ(made.status, 0) << made.err.toStdString();
    }

    QTemporaryDir m_home{QStringLiteral("/tmp/lv-gpg-XXXXXX")}; // short: gpg-agent's socket path has a limit
};

// Created and deleted with each test suite by RepoTest. RepoRefuses inherits those functions, so
// its suite gets a gpg home and keys of its own.
Keys *g_keys = nullptr;

// The inputs: small packages whose control fields say what they are.
class Debs {
public:
    // The rows differ in what a refusal depends on. desk-1.0 and desk-1.1 are one package in two
    // versions, and desk-2.0 asks for lumivane 0.10.0 while only 0.1.0 is built. field-only has
    // the brand field but no lumivane dependency, and depends-only is the reverse.
    Debs()
    {
        make("lumivane", "lumivane", "0.1.0", "amd64", "libc6");
        make("desk-1.0", "com.acme.desk", "1.0.0", "all", "lumivane (>= 0.1.0), passwd", "com.acme.Desk");
        make("desk-1.1", "com.acme.desk", "1.1.0", "all", "lumivane (>= 0.1.0), passwd", "com.acme.Desk");
        make("hello", "hello", "2.10", "amd64", "libc6");
        make("field-only", "com.acme.tool", "1.0", "all", "libc6", "com.acme.Tool");
        make("depends-only", "com.acme.addon", "1.0", "all", "lumivane");
        make("desk-2.0", "com.acme.desk", "2.0.0", "all", "lumivane (>= 0.10.0), passwd", "com.acme.Desk");
        // Plain text under a .deb name, so a check of the file name alone would let it through.
        QFile text(path("notes"));
        text.open(QIODevice::WriteOnly);
        text.write("not a package\n");
    }

    // Only builds the path and does not look for the file. The missing package row relies on this:
    // it asks for gone, which is never made.
    QString path(const QString &name) const { return m_dir.filePath(name + QStringLiteral(".deb")); }
    QString folder() const { return m_dir.path(); }

private:
    // Lays out a package tree with a control file and builds it with dpkg-deb. The file name is
    // chosen apart from the package name, so the names expected in the pool, such as
    // com.acme.desk_1.0.0_all.deb from desk-1.0.deb, can only come from the control fields.
    void make(const char *file, const char *package, const char *version, const char *architecture, const char *depends,
              const char *appId = nullptr)
    {
        const QString root = m_dir.filePath(QStringLiteral("root-") + QLatin1String(file));
        QDir().mkpath(root + QStringLiteral("/DEBIAN"));
        QDir().mkpath(root + QStringLiteral("/usr/share/doc/") + QLatin1String(package));
        QFile control(root + QStringLiteral("/DEBIAN/control"));
        control.open(QIODevice::WriteOnly);
        // Starts from a QByteArray so that the plus signs join text rather than add to pointers. A
        // null appId leaves the brand field out entirely instead of writing an empty one.
        control.write(QByteArray("Package: ") + package + "\nVersion: " + version + "\nArchitecture: " + architecture
                      + "\nMaintainer: Acme IT <it@acme.example>\nDepends: " + depends + "\n"
                      + (appId ? QByteArray("Lumivane-App-Id: ") + appId + "\n" : QByteArray()) + "Description: test package\n");
        // Writes are buffered, so the file must be closed before dpkg-deb reads it from disk.
        control.close();
        // --root-owner-group records root as the owner of the packed files, which lets an ordinary
        // user build the package.
        const Outcome built = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--root-owner-group"), QStringLiteral("--build"), root,
                                                           path(QLatin1String(file))});
        EXPECT_EQ(built.status, 0) << built.err.toStdString();
    }

    QTemporaryDir m_dir;
};

// Keys and packages are slow to make and are shared by a whole suite, while each test gets its own
// empty m_parent and m_secrets. Tests must therefore leave the shared inputs unchanged.
class RepoTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // command is a shell builtin, hence the call through sh. A missing tool ends the setup
        // here with its name, before any key or package is made.
        for (const char *tool : {"gpg", "gpgv", "gpgconf", "dpkg-deb", "apt-ftparchive"})
            ASSERT_EQ(run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("command -v ") + QLatin1String(tool)}).status, 0)
                << tool << " is missing (scripts/install-deps)";
        g_keys = new Keys;
        s_debs = new Debs;
    }
    static void TearDownTestSuite()
    {
        delete s_debs;
        delete g_keys;
    }

    // repo with the good key and lumivane plus the first branded package, unless told otherwise.
    ToolRun repo(const QStringList &packages, const QStringList &extra = {}) const
    {
        // A default is added only when extra does not hold the same option, so no option is given
        // twice. The match is on the exact spelling: another form of -o would not be noticed, and
        // the default would be passed as well.
        QStringList arguments{QStringLiteral("repo")};
        if (!extra.contains(QStringLiteral("-o")))
            arguments << QStringLiteral("-o") << out();
        if (!extra.contains(QStringLiteral("--key")))
            arguments << QStringLiteral("--key") << QStringLiteral("repo@acme.example");
        if (!extra.contains(QStringLiteral("--url")))
            arguments << QStringLiteral("--url") << kUrl;
        for (const QString &package : packages)
            arguments << deb(package);
        return runTool(arguments + extra);
    }

    QString deb(const QString &name) const { return name.startsWith(QLatin1Char('/')) ? name : s_debs->path(name); }
    // The tests do not create this folder, apart from the row that prepares it. It sits inside
    // m_parent so that anything the tool leaves next to it can be seen.
    QString out() const { return m_parent.filePath(QStringLiteral("repo")); }
    // Includes hidden entries, so a leftover working folder with a leading dot is caught too.
    QStringList parentEntries() const
    {
        return QDir(m_parent.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // The file goes into m_secrets and not m_parent, where parentEntries() would count it as
    // something the tool left behind.
    QString passphraseFile(const QByteArray &phrase) const
    {
        const QString path = m_secrets.filePath(QStringLiteral("key-passphrase.txt"));
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // Set before the phrase is written, so the phrase is at no moment readable by other users.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        file.write(phrase + '\n');
        return path;
    }

    static Debs *s_debs;
    QTemporaryDir m_parent;
    QTemporaryDir m_secrets;
};

Debs *RepoTest::s_debs = nullptr;

// Declared ahead because the two types need each other: a row's function takes a RepoRefuses, and
// RepoRefuses takes Refusal as its parameter.
class RepoRefuses;

// One refusal: a label, the call that provokes it and a piece of text the error line must contain.
struct Refusal {
    const char *name;
    // A function and not a ready result, because rows are built when the tests are registered,
    // before SetUpTestSuite has made any key or package.
    std::function<ToolRun(const RepoRefuses &)> run;
    const char *expected;
};

// GoogleTest finds this by the type of its argument and prints the label for a failed row, where
// it would otherwise dump the raw bytes of the struct.
void PrintTo(const Refusal &row, std::ostream *os)
{
    *os << row.name;
}

// The lambdas in the rows are not members of the fixture and cannot reach its protected helpers,
// so these public methods pass their calls on.
class RepoRefuses : public RepoTest, public testing::WithParamInterface<Refusal> {
public:
    ToolRun call(const QStringList &packages, const QStringList &extra = {}) const { return repo(packages, extra); }
    QString file(const QByteArray &phrase) const { return passphraseFile(phrase); }
    void prepare(const std::function<void(const QString &)> &step) const { step(out()); }
};

TEST_P(RepoRefuses, WithOneLineNamingTheProblemAndWritesNothing)
{
    const ToolRun result = GetParam().run(*this);
    expectOneErrorLine(result, 1);
    EXPECT_TRUE(result.err.contains(GetParam().expected)) << result.err.toStdString();
    EXPECT_FALSE(result.err.contains("SECRET")) << result.err.toStdString();
    // No half-built folder is left beside it, and a folder that was there keeps what it held.
    if (!parentEntries().isEmpty()) {
        // In most rows the parent is empty and this is skipped. If a refused run leaves anything,
        // the parent must hold exactly repo, and repo exactly notes.txt. Only the row that put
        // that file there can meet this, so a half-written repository fails in every row.
        EXPECT_EQ(parentEntries(), QStringList{QStringLiteral("repo")});
        EXPECT_EQ(QDir(out()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("notes.txt")});
    }
}

// Uses two packages that go together, so the key is the only reason left to refuse.
ToolRun withKey(const RepoRefuses &t, const char *key)
{
    return t.call({QStringLiteral("lumivane"), QStringLiteral("desk-1.0")}, {QStringLiteral("--key"), QLatin1String(key)});
}

// Each row spoils one thing. The expected texts are fragments, often cut off just before a path,
// because the temporary folders have a different name on each run.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RepoRefuses,
    testing::Values(
        Refusal{"no such key", [](const RepoRefuses &t) { return withKey(t, "nobody@acme.example"); },
                "no secret key \"nobody@acme.example\""},
        Refusal{"only the public half of the key", [](const RepoRefuses &t) { return withKey(t, "other@acme.example"); },
                "no secret key \"other@acme.example\""},
        Refusal{"expired key", [](const RepoRefuses &t) { return withKey(t, "old@acme.example"); }, "expired on 2020-01-02"},
        Refusal{"key with a pass phrase, none given", [](const RepoRefuses &t) { return withKey(t, "locked@acme.example"); },
                "needs --key-passphrase-file"},
        Refusal{"wrong pass phrase of the key",
                [](const RepoRefuses &t) {
                    // The pass phrase file is written when the row runs. Since the agent caches
                    // nothing, gpg has to try this wrong phrase and cannot fall back on the right
                    // one.
                    return t.call({QStringLiteral("lumivane"), QStringLiteral("desk-1.0")},
                                  {QStringLiteral("--key"), QStringLiteral("locked@acme.example"), QStringLiteral("--key-passphrase-file"),
                                   t.file("kp-SECRET-wrong")});
                },
                "gpg could not sign with the key"},
        Refusal{"two versions of one package",
                [](const RepoRefuses &t) { return t.call({QStringLiteral("desk-1.0"), QStringLiteral("lumivane"), QStringLiteral("desk-1.1")}); },
                "two versions of com.acme.desk are given (1.0.0 in"},
        Refusal{"one package twice",
                [](const RepoRefuses &t) { return t.call({QStringLiteral("desk-1.0"), QStringLiteral("desk-1.0")}); },
                "com.acme.desk 1.0.0 is given twice"},
        Refusal{"branded package needing a newer lumivane",
                [](const RepoRefuses &t) { return t.call({QStringLiteral("lumivane"), QStringLiteral("desk-2.0")}); },
                "com.acme.desk 2.0.0 needs lumivane (>= 0.10.0), but "},
        Refusal{"package of another project",
                [](const RepoRefuses &t) { return t.call({QStringLiteral("lumivane"), QStringLiteral("hello")}); },
                "hello.deb is not a Lumivane package (hello is neither"},
        Refusal{"brand field without lumivane",
                [](const RepoRefuses &t) { return t.call({QStringLiteral("field-only")}); }, "is not a Lumivane package"},
        Refusal{"lumivane dependency without brand field",
                [](const RepoRefuses &t) { return t.call({QStringLiteral("depends-only")}); }, "is not a Lumivane package"},
        Refusal{"not a Debian package", [](const RepoRefuses &t) { return t.call({QStringLiteral("notes")}); },
                "notes.deb is not a Debian package"},
        Refusal{"missing package", [](const RepoRefuses &t) { return t.call({QStringLiteral("gone")}); }, "gone.deb is missing"},
        Refusal{"address not http",
                [](const RepoRefuses &t) {
                    return t.call({QStringLiteral("desk-1.0")}, {QStringLiteral("--url"), QStringLiteral("ftp://repo.acme.example/")});
                },
                "--url must be an http:// or https:// address"},
        Refusal{"unknown group",
                [](const RepoRefuses &t) {
                    return t.call({QStringLiteral("desk-1.0")}, {QStringLiteral("--group"), QStringLiteral("no-such-group-x")});
                },
                "the group no-such-group-x does not exist"},
        Refusal{"output folder holding other files",
                [](const RepoRefuses &t) {
                    // Puts a foreign file into the output folder before the tool runs. The name
                    // must stay notes.txt, because the test body checks that exactly this file
                    // survives.
                    t.prepare([](const QString &out) {
                        QDir().mkpath(out);
                        QFile notes(out + QStringLiteral("/notes.txt"));
                        notes.open(QIODevice::WriteOnly);
                    });
                    return t.call({QStringLiteral("desk-1.0")});
                },
                "holds files that are not a repository made by lumivane-config repo"}),
    RowName{});

// The command lines are spelled out in full, because repo() would fill in the very options that
// are left out here.
TEST_F(RepoTest, UsageErrorsExitWithTwo)
{
    // In order: no --key, no package, no -o, and --key given to seal.
    for (const QStringList &args :
         {QStringList{QStringLiteral("repo"), QStringLiteral("-o"), out(), QStringLiteral("--url"), kUrl, deb(QStringLiteral("desk-1.0"))},
          QStringList{QStringLiteral("repo"), QStringLiteral("-o"), out(), QStringLiteral("--key"), QStringLiteral("repo@acme.example"),
                      QStringLiteral("--url"), kUrl},
          QStringList{QStringLiteral("repo"), QStringLiteral("--key"), QStringLiteral("repo@acme.example"), QStringLiteral("--url"), kUrl,
                      deb(QStringLiteral("desk-1.0"))},
          QStringList{QStringLiteral("seal"), QStringLiteral("--key"), QStringLiteral("repo@acme.example")}}) {
        const ToolRun result = runTool(args);
        expectOneErrorLine(result, 2);
    }
    EXPECT_EQ(parentEntries(), QStringList());
}

// A file that cannot be opened reads as empty, so a check for expected content fails on a missing
// file without a separate test.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A repository signed with a key that has a pass phrase, given on a pipe:
// what desktops check holds, with nothing but the files in the folder.
TEST_F(RepoTest, SignedRepositoryVerifiesWithItsOwnKeyAndNamesItsPackages)
{
    const ToolRun result = repo({QStringLiteral("lumivane"), QStringLiteral("desk-1.0")},
                                {QStringLiteral("--key"), QStringLiteral("locked@acme.example"), QStringLiteral("--key-passphrase-file"),
                                 passphraseFile(kKeyPassphrase)});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    // On success standard output is the folder's path and a newline and nothing else, so a script
    // can use it directly.
    EXPECT_EQ(result.out, out().toUtf8() + '\n');
    EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
    EXPECT_EQ(parentEntries(), QStringList{QStringLiteral("repo")});
    const QDir repo(out());
    // The list is exact, so an extra file fails as well as a missing one. Without --name the key
    // and sources files carry the name com.acme.desk, spelled like the package and not like its
    // brand field com.acme.Desk.
    EXPECT_EQ(repo.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{QStringLiteral("InRelease"), QStringLiteral("Packages"), QStringLiteral("Release"),
                           QStringLiteral("Release.gpg"), QStringLiteral("com.acme.desk.gpg"), QStringLiteral("com.acme.desk.sources"),
                           QStringLiteral("pool")}));
    EXPECT_EQ(QDir(repo.filePath(QStringLiteral("pool"))).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("com.acme.desk_1.0.0_all.deb"), QStringLiteral("lumivane_0.1.0_amd64.deb")}));

    // The branded package carries secrets: private; the rest is for the web server.
    EXPECT_EQ(modeOf(repo.filePath(QStringLiteral("pool/com.acme.desk_1.0.0_all.deb"))), 0600);
    EXPECT_EQ(modeOf(repo.filePath(QStringLiteral("pool/lumivane_0.1.0_amd64.deb"))), 0644);
    for (const char *name : {"InRelease", "Packages", "Release", "Release.gpg", "com.acme.desk.gpg", "com.acme.desk.sources"})
        EXPECT_EQ(modeOf(repo.filePath(QLatin1String(name))), 0644) << name;
    EXPECT_EQ(modeOf(repo.path()), 0755);
    EXPECT_EQ(modeOf(repo.filePath(QStringLiteral("pool"))), 0755);

    // Signed by the key named, verified with the public key in the folder alone.
    const QString keyring = repo.filePath(QStringLiteral("com.acme.desk.gpg"));
    // gpgv checks against the keyring it is given and fails if the signing key is not in it, so
    // keys in the test's gpg home cannot make this pass.
    const Outcome inRelease = run(QStringLiteral("gpgv"), {QStringLiteral("--keyring"), keyring, repo.filePath(QStringLiteral("InRelease"))});
    EXPECT_EQ(inRelease.status, 0) << inRelease.err.toStdString();
    // For a detached signature gpgv takes the signature first and the signed file second.
    const Outcome detached = run(QStringLiteral("gpgv"), {QStringLiteral("--keyring"), keyring, repo.filePath(QStringLiteral("Release.gpg")),
                                                      repo.filePath(QStringLiteral("Release"))});
    EXPECT_EQ(detached.status, 0) << detached.err.toStdString();
    const Outcome listed = run(QStringLiteral("gpg"), {QStringLiteral("--batch"), QStringLiteral("--with-colons"), QStringLiteral("--list-keys"),
                                                   QStringLiteral("locked@acme.example")});
    // In colon format the fingerprint follows a run of empty fields, which the repeated colon
    // skips. The first match belongs to the primary key.
    const QString fingerprint = QRegularExpression(QStringLiteral("\nfpr:+([0-9A-F]{40}):")).match(QString::fromUtf8(listed.out)).captured(1);
    ASSERT_FALSE(fingerprint.isEmpty()) << listed.out.toStdString();
    // The last 16 digits of the fingerprint are the long key id. Whether gpgv prints the id or the
    // whole fingerprint, the text contains them.
    EXPECT_TRUE(inRelease.err.contains(fingerprint.right(16).toUtf8())) << inRelease.err.toStdString();

    // The index names both packages where they are; the Release file holds the index's hash.
    const QByteArray packages = readAll(repo.filePath(QStringLiteral("Packages")));
    // The path is relative to the repository's root, where apt looks for it. The newline in the
    // search makes sure that nothing follows the file name.
    EXPECT_TRUE(packages.contains("Filename: pool/com.acme.desk_1.0.0_all.deb\n")) << packages.toStdString();
    EXPECT_TRUE(packages.contains("Filename: pool/lumivane_0.1.0_amd64.deb\n")) << packages.toStdString();
    // sha256sum prints 64 hex digits and then the file name, so the first 64 characters are the
    // hash. InRelease carries the signed text itself and was verified above, which ties the index
    // to the signature.
    const Outcome sha = run(QStringLiteral("sha256sum"), {repo.filePath(QStringLiteral("Packages"))});
    EXPECT_TRUE(readAll(repo.filePath(QStringLiteral("InRelease"))).contains(sha.out.left(64))) << "the index's hash is not signed";

    EXPECT_EQ(readAll(repo.filePath(QStringLiteral("com.acme.desk.sources"))),
              QStringLiteral("# com.acme.desk: Lumivane packages, signed by the key %1.\n"
                             "# Goes to /etc/apt/sources.list.d/com.acme.desk.sources, with com.acme.desk.gpg in /etc/apt/keyrings/.\n"
                             "Types: deb\nURIs: %2/\nSuites: ./\nSigned-By: /etc/apt/keyrings/com.acme.desk.gpg\n")
                  .arg(fingerprint, kUrl)
                  .toUtf8());
    // grep exits with 0 on a match, 1 on none and 2 on an error. Asking for exactly 1 means an
    // unreadable file cannot pass as a clean result, and on a match -l names the file.
    const Outcome grep = run(QStringLiteral("grep"), {QStringLiteral("-rl"), QString::fromUtf8(kKeyPassphrase), repo.path()});
    EXPECT_EQ(grep.status, 1) << grep.out.toStdString();
}

// A new version replaces the repository whole (named with a trailing slash this
// time): the old package is gone, the branded one is readable by the web
// server's group, nothing is left beside it.
TEST_F(RepoTest, NextRunReplacesTheRepositoryWhole)
{
    // The first run uses the default name and the second uses acme, so files of the first that
    // survived would show up under com.acme.desk.
    ASSERT_EQ(repo({QStringLiteral("lumivane"), QStringLiteral("desk-1.0")}).exitCode, 0);
    // The process's own group is one that a user without root may give files to. The result is
    // null if the group id has no entry in the group database.
    const ::group *own = ::getgrgid(::getegid());
    ASSERT_NE(own, nullptr);
    const QString group = QString::fromUtf8(own->gr_name);
    const ToolRun next = repo({QStringLiteral("lumivane"), QStringLiteral("desk-1.1")},
                              {QStringLiteral("--group"), group, QStringLiteral("--name"), QStringLiteral("acme"), QStringLiteral("-o"),
                               out() + QLatin1Char('/')});
    ASSERT_EQ(next.exitCode, 0) << next.err.toStdString();
    EXPECT_EQ(parentEntries(), QStringList{QStringLiteral("repo")});
    // From here on the name repo means this folder and hides the fixture's method, so both runs
    // have to come before it.
    const QDir repo(out());
    EXPECT_EQ(QDir(repo.filePath(QStringLiteral("pool"))).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("com.acme.desk_1.1.0_all.deb"), QStringLiteral("lumivane_0.1.0_amd64.deb")}));
    EXPECT_EQ(repo.entryList({QStringLiteral("*.sources"), QStringLiteral("*.gpg")}, QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("Release.gpg"), QStringLiteral("acme.gpg"), QStringLiteral("acme.sources")}));
    const QString branded = repo.filePath(QStringLiteral("pool/com.acme.desk_1.1.0_all.deb"));
    // Without --group this package had mode 0600 in the test above. Naming a group adds read
    // access for that group and still nothing for others.
    EXPECT_EQ(modeOf(branded), 0640);
    EXPECT_EQ(QFileInfo(branded).groupId(), own->gr_gid);
    // Looks for the old desk version anywhere in the index. lumivane's own 0.1.0 does not contain
    // 1.0.0, so it cannot trigger this by accident.
    EXPECT_FALSE(readAll(repo.filePath(QStringLiteral("Packages"))).contains("1.0.0"));
}

} // namespace
