/*
 * Builds a signed apt repository from a list of Debian packages and puts it in place as one
 * finished folder. Control starts in repo(), which checks the tools, address, output folder,
 * group, packages, name and signing key in turn, so that bad input is refused before build()
 * writes anything. build() fills a temporary folder beside the output, then indexes, signs and
 * verifies it, and only at the end exchanges it with the old one. The outside programs run through
 * runTool(), which hands back status and output and leaves the verdict to its caller. Helpers stop
 * by throwing Error, which repo() turns into one reported line and a failure code.
 */
#include "apt_repo.h"

#include "config_tool.h"
#include "core/error.h"
#include "core/scoped_fd.h"
#include "tool_io.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivane::configtool {
namespace {

// The field `lumivane-config package` writes into every branded package: with
// a dependency on lumivane it is what makes a package ours.
const QString kBrandField = QStringLiteral("Lumivane-App-Id");
// Serves twice: as the name of the one package accepted without a brand field, and as the
// repository's name when no branded package is given.
const QString kLumivane = QStringLiteral("lumivane");

// The error number is a parameter so that callers read errno right at the failed call, before
// building the message can change it.
[[noreturn]] void failWith(const char *action, const QString &name, int code)
{
    throw Error(QStringLiteral("%1 %2: %3").arg(QLatin1String(action), name, QString::fromLocal8Bit(std::strerror(code))));
}

// The status is the tool's exit code, or 128 when it did not end normally. `out` stays empty when
// the call sent standard output to a file.
struct ToolResult {
    int status = 0;
    QByteArray out;
    QByteArray err;
};

// The first line a tool wrote on standard error, for a one-line report.
QString firstLine(const QByteArray &text)
{
    for (const QByteArray &line : text.split('\n')) {
        const QString trimmed = QString::fromUtf8(line).trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    // Callers put the result in brackets inside their own message, so a tool that failed silently
    // still needs some text here.
    return QStringLiteral("no message");
}

// The secret is only pointed to, so it must outlive the runTool() call that uses it.
struct ToolCall {
    QString workingDirectory;
    QString outputFile; // standard output goes here instead of into the result
    const Secret *input = nullptr; // fed on standard input through a pipe; nothing otherwise
};

// Runs a tool with an argument list (no shell) and waits for its end; the
// tools are local and bounded by their input, so there is no time limit.
ToolResult runTool(const char *program, const QStringList &arguments, const ToolCall &call = {})
{
    QProcess process;
    process.setProgram(requireTool(program));
    process.setArguments(arguments);
    if (!call.workingDirectory.isEmpty())
        process.setWorkingDirectory(call.workingDirectory);
    if (!call.outputFile.isEmpty())
        process.setStandardOutputFile(call.outputFile, QIODevice::Truncate);
    // Declared outside the block because the /proc/self/fd path is opened only when the process
    // starts; the descriptor has to be still open then.
    std::optional<ScopedFd> readEnd;
    if (call.input) {
        // The secret goes straight from wiped memory into the kernel's pipe,
        // never through QProcess's own buffers.
        // Written before the tool starts: it must fit the pipe's 64 KiB.
        if (call.input->size() >= 60000)
            throw Error(QStringLiteral("the key's pass phrase is too long"));
        int ends[2];
        // Close-on-exec keeps the tool from inheriting the write end. With a copy of it open, the
        // tool would never see the end of its own input.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            failWith("cannot run", QLatin1String(program), errno);
        readEnd.emplace(ends[0]);
        // Closed at the end of this block, before the tool starts, so the tool reads the secret
        // and then meets end of file.
        ScopedFd writeEnd(ends[1]);
        // Nothing reads the pipe yet, so a write larger than its capacity would block for ever;
        // the size check above rules that out.
        writeAll(writeEnd.get(), call.input->bytes(), QStringLiteral("the pipe to %1").arg(QLatin1String(program)));
        process.setStandardInputFile(QStringLiteral("/proc/self/fd/%1").arg(readEnd->get()));
    } else {
        // The tool gets end of file at once instead of reading from the input or terminal of this
        // command.
        process.setStandardInputFile(QProcess::nullDevice());
    }
    process.start();
    // Without a time limit, false means the tool could not be started or waited for. A tool that
    // ran and failed passes here and shows up in the status.
    if (!process.waitForFinished(-1))
        throw Error(QStringLiteral("cannot run %1: %2").arg(QLatin1String(program), process.errorString()));
    ToolResult result;
    // A tool killed by a signal has no useful exit code; 128 makes it fail the callers' tests for
    // zero.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 128;
    if (call.outputFile.isEmpty())
        result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// One package as its control fields describe it.
struct Package {
    QString file;
    QString name;
    QString version;
    QString architecture;
    // After readPackage() has returned, false means lumivane itself, since any other package
    // without the brand is refused there. The later checks and the file modes rely on this.
    bool branded = false;
    // The raw field, kept for refuseUnmetLumivane() to search for a minimum version.
    QString depends;
};

// Splits "Name: value" lines into a map. Continuation lines are trimmed and joined with a newline,
// so "Description: Desk" followed by " for Acme" gives "Desk\nfor Acme". A field that appears
// twice keeps its last value.
QMap<QString, QString> controlFields(const QByteArray &text)
{
    QMap<QString, QString> fields;
    QString last;
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        // A leading blank or tab marks a continuation of the field read last; before the first
        // field there is nothing to extend and the line is dropped.
        if (line.startsWith(QLatin1Char(' ')) || line.startsWith(QLatin1Char('\t'))) {
            if (!last.isEmpty())
                fields[last] += QLatin1Char('\n') + line.trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // Skips lines without a colon, such as the empty piece after the final newline, and lines
        // whose name would be empty.
        if (colon <= 0)
            continue;
        last = line.left(colon).trimmed();
        fields.insert(last, line.mid(colon + 1).trimmed());
    }
    return fields;
}

// True when `depends` (a Depends field) names lumivane itself, with or without a version.
bool dependsOnLumivane(const QString &depends)
{
    // Anchored at both ends: "lumivane", "lumivane:amd64" and "lumivane (>= 2.0)" match, while
    // "lumivane-extras" does not.
    static const QRegularExpression item(QStringLiteral("^lumivane(:[a-z0-9-]+)?(\\s*\\(.*\\))?$"));
    for (const QString &clause : depends.split(QLatin1Char(','))) {
        // One alternative is enough, so "other | lumivane" counts as a dependency on lumivane.
        for (const QString &alternative : clause.split(QLatin1Char('|'))) {
            if (item.match(alternative.trimmed()).hasMatch())
                return true;
        }
    }
    return false;
}

// Reads the control fields through dpkg-deb, checks their shape, then decides whether the package
// belongs here. It returns only lumivane itself or a branded package and throws for the rest.
Package readPackage(const QString &file)
{
    const QFileInfo info(file);
    if (!info.exists())
        throw Error(QStringLiteral("%1 is missing").arg(file));
    if (!info.isFile())
        throw Error(QStringLiteral("%1 is not a file").arg(file));
    // The "--" ends the options, so a file whose name starts with a dash is still taken as a file.
    const ToolResult fields = runTool("dpkg-deb", {QStringLiteral("--field"), QStringLiteral("--"), file});
    if (fields.status != 0)
        throw Error(QStringLiteral("%1 is not a Debian package (dpkg-deb: %2)").arg(file, firstLine(fields.err)));
    const QMap<QString, QString> control = controlFields(fields.out);
    // A missing field comes back as an empty string, which the patterns below reject, so absence
    // needs no test of its own.
    Package package{file, control.value(QStringLiteral("Package")), control.value(QStringLiteral("Version")),
                    control.value(QStringLiteral("Architecture")), false, control.value(QStringLiteral("Depends"))};
    // The fields end up in file names and in the index: Debian's own shapes only.
    static const QRegularExpression name(QStringLiteral("^[a-z0-9][a-z0-9+.-]+$"));
    // Accepts an optional epoch, as in "1:2.4-1". No slash can pass in any of the three fields, so
    // the file name built from them stays inside the pool folder.
    static const QRegularExpression version(QStringLiteral("^([0-9]+:)?[0-9][A-Za-z0-9.+~-]*$"));
    static const QRegularExpression architecture(QStringLiteral("^[a-z0-9][a-z0-9-]*$"));
    if (!name.match(package.name).hasMatch() || !version.match(package.version).hasMatch()
        || !architecture.match(package.architecture).hasMatch())
        throw Error(QStringLiteral("%1 has no valid Package, Version and Architecture fields").arg(file));
    // Returned before the brand test with `branded` still false: lumivane carries no brand field
    // and cannot be asked to depend on itself.
    if (package.name == kLumivane)
        return package;
    package.branded = control.contains(kBrandField) && dependsOnLumivane(control.value(QStringLiteral("Depends")));
    if (!package.branded)
        throw Error(QStringLiteral("%1 is not a Lumivane package (%2 is neither lumivane nor made by lumivane-config "
                                   "package)")
                        .arg(file, package.name));
    return package;
}

// Every package once: two versions of one would leave the desktops' choice to apt.
void refuseTwice(const QList<Package> &packages)
{
    // Compares each package with those given before it, so each pair is seen once and the message
    // names the files in the order they were given.
    for (qsizetype i = 0; i < packages.size(); ++i) {
        for (qsizetype j = 0; j < i; ++j) {
            const Package &first = packages[j];
            const Package &second = packages[i];
            // The same name for another architecture is a different package to apt, so amd64 and
            // arm64 builds may stand side by side.
            if (first.name != second.name || first.architecture != second.architecture)
                continue;
            if (first.version == second.version)
                throw Error(QStringLiteral("%1 %2 is given twice (%3 and %4)")
                                .arg(first.name, first.version, first.file, second.file));
            throw Error(QStringLiteral("two versions of %1 are given (%2 in %3, %4 in %5): a repository holds one")
                            .arg(first.name, first.version, first.file, second.version, second.file));
        }
    }
}

// A branded package that needs a newer lumivane than the one given could
// never be installed from the repository.
void refuseUnmetLumivane(const QList<Package> &packages)
{
    // Captures the version from a clause such as "lumivane (>= 1.4)", at the start of the field or
    // after a comma. A dependency without a version or with another relation captures nothing, and
    // the package is passed over.
    static const QRegularExpression needs(QStringLiteral("(?:^|,)\\s*lumivane\\s*\\(>=\\s*([^)\\s]+)\\s*\\)"));
    for (const Package &lumivane : packages) {
        // What is left is lumivane itself, once for each architecture given. When it is not among
        // the packages, there is nothing to compare and no package is refused.
        if (lumivane.branded)
            continue;
        for (const Package &brand : packages) {
            const QString least = needs.match(brand.depends).captured(1);
            if (!brand.branded || least.isEmpty())
                continue;
            // dpkg does the comparison because Debian's order is not that of text: 1.10 is newer
            // than 1.9, and 2.0~rc1 is older than 2.0. Exit status 0 means the relation holds.
            const ToolResult older = runTool("dpkg", {QStringLiteral("--compare-versions"), lumivane.version, QStringLiteral("lt"), least});
            if (older.status == 0)
                throw Error(QStringLiteral("%1 %2 needs lumivane (>= %3), but %4 holds lumivane %5")
                                .arg(brand.name, brand.version, least, lumivane.file, lumivane.version));
        }
    }
}

// A record with too few fields yields an empty string instead of an index out of range; read as a
// number, that becomes 0.
QString fieldAt(const QList<QByteArray> &fields, qsizetype index)
{
    return index < fields.size() ? QString::fromUtf8(fields[index]) : QString();
}

// The secret key `key` names, as gpg lists it; refused when there is none,
// several, or one that cannot sign now.
QString signingKey(const QString &key)
{
    // The verdict comes from counting the "sec" records, not from the exit status: an unknown key
    // simply leaves none.
    const ToolResult listing = runTool("gpg", {QStringLiteral("--batch"), QStringLiteral("--with-colons"),
                                               QStringLiteral("--fixed-list-mode"), QStringLiteral("--list-secret-keys"),
                                               QStringLiteral("--"), key});
    struct Found {
        QList<QByteArray> sec;
        QString fingerprint;
    };
    // One entry for each "sec" record. The first "fpr" record after it belongs to the primary key;
    // those of subkeys follow and are ignored because the fingerprint is already filled.
    QList<Found> found;
    for (const QByteArray &line : listing.out.split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.first() == "sec")
            found.append(Found{fields, QString()});
        else if (fields.first() == "fpr" && !found.isEmpty() && found.last().fingerprint.isEmpty())
            found.last().fingerprint = fieldAt(fields, 9);
    }
    if (found.isEmpty())
        throw Error(QStringLiteral("no secret key \"%1\" in gpg's key ring (GNUPGHOME or ~/.gnupg): make one "
                                   "(docs/deploying.md) or name another with --key")
                        .arg(key));
    if (found.size() > 1)
        throw Error(QStringLiteral("\"%1\" names %2 secret keys: give the fingerprint of one").arg(key).arg(found.size()));
    const Found &sec = found.first();
    // Indexes count from 0 in gpg's colon format: 1 is the validity letter, 6 the expiry in
    // seconds since 1970, 11 the capabilities. A key without an expiry has an empty field 6, read
    // as 0, hence the `expires > 0` test below.
    const QString validity = fieldAt(sec.sec, 1);
    const qint64 expires = fieldAt(sec.sec, 6).toLongLong();
    if (validity == QLatin1String("r"))
        throw Error(QStringLiteral("the key %1 is revoked: desktops refuse what it signs").arg(sec.fingerprint));
    if (validity == QLatin1String("e") || (expires > 0 && expires <= QDateTime::currentSecsSinceEpoch()))
        throw Error(QStringLiteral("the key %1 expired on %2: desktops refuse what it signs; extend it (gpg "
                                   "--quick-set-expire) or make a new one")
                        .arg(sec.fingerprint, QDateTime::fromSecsSinceEpoch(expires, Qt::UTC).toString(Qt::ISODate)));
    // The key's overall capabilities are the capital letters.
    if (!fieldAt(sec.sec, 11).contains(QLatin1Char('S')))
        throw Error(QStringLiteral("the key %1 cannot sign (no usable signing key or subkey)").arg(sec.fingerprint));
    // Later gpg calls use this fingerprint, so they name exactly the key checked here even when
    // the user gave a name or mail address.
    return sec.fingerprint;
}

// Folders 0755 and public files 0644 outright: the deployer's umask (077 for
// the secrets) must not keep the web server out.
void setMode(const QString &path, mode_t mode)
{
    if (::chmod(QFile::encodeName(path).constData(), mode) != 0)
        failWith("cannot write", path, errno);
}

// Creates a new file and refuses an existing one (O_EXCL), which suits a stage folder where each
// name is written once.
void writeFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        failWith("cannot write", path, errno);
    ScopedFd closing(fd);
    writeAll(fd, bytes, path);
    // The mode given to open() is reduced by the umask; setting it again on the descriptor gives
    // the exact mode.
    if (::fchmod(fd, mode) != 0)
        failWith("cannot write", path, errno);
}

// A folder this command may replace: empty, or a repository it made before.
void checkOutput(const QString &output)
{
    const QFileInfo info(output);
    const QString parent = info.absolutePath();
    if (!QFileInfo(parent).isDir())
        throw Error(QStringLiteral("the folder %1 does not exist").arg(parent));
    // exists() follows links and is false for a dangling one, so the link test is needed to keep
    // such a name from passing as free.
    if (!info.exists() && !info.isSymLink())
        return;
    if (!info.isDir() || info.isSymLink())
        throw Error(QStringLiteral("%1 exists and is not a folder").arg(output));
    const QDir dir(output);
    // Hidden entries count as well, so a folder holding only dot files is not taken for empty.
    if (dir.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        return;
    // All three marks must be there: InRelease, a pool folder and a .sources file. build() writes
    // each of them, so changing those names there means changing them here.
    if (!QFileInfo::exists(dir.filePath(QStringLiteral("InRelease"))) || !QFileInfo(dir.filePath(QStringLiteral("pool"))).isDir()
        || dir.entryList({QStringLiteral("*.sources")}, QDir::Files).isEmpty())
        throw Error(QStringLiteral("%1 holds files that are not a repository made by lumivane-config repo: name a new "
                                   "folder")
                        .arg(output));
}

// Returns the address percent-encoded and ending in a slash, so a path "/acme" becomes "/acme/"
// and apt's relative file names resolve below it.
QString normalizedUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        || url.host().isEmpty() || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        throw Error(QStringLiteral("--url must be an http:// or https:// address without user, query or fragment"));
    QString result = url.toString(QUrl::FullyEncoded);
    if (!result.endsWith(QLatin1Char('/')))
        result += QLatin1Char('/');
    return result;
}

// The suite "./" describes a flat repository, whose index lies directly at the address and needs
// no components. The three values are filled in by a single arg() call, so a percent sequence in
// the encoded address, such as %20, is not taken for a place marker.
QString sourcesFile(const QString &name, const QString &url, const QString &fingerprint)
{
    return QStringLiteral("# %1: Lumivane packages, signed by the key %2.\n"
                          "# Goes to /etc/apt/sources.list.d/%1.sources, with %1.gpg in /etc/apt/keyrings/.\n"
                          "Types: deb\n"
                          "URIs: %3\n"
                          "Suites: ./\n"
                          "Signed-By: /etc/apt/keyrings/%1.gpg\n")
        .arg(name, fingerprint, url);
}

// `passphrase`: the key's, or nullopt for one gpg-agent holds or that has
// none; then gpg may ask through pinentry only when we were started from a
// terminal, so an unattended run fails at once instead of waiting.
void sign(const QString &fingerprint, const std::optional<Secret> &passphrase, bool terminal, const QStringList &how,
          const QString &input, const QString &output)
{
    QStringList arguments{QStringLiteral("--batch"), QStringLiteral("--yes"), QStringLiteral("--no-tty"),
                          QStringLiteral("--local-user"), fingerprint, QStringLiteral("--digest-algo"),
                          QStringLiteral("SHA512")};
    // The pass phrase comes on standard input, never on the command line.
    if (passphrase)
        arguments << QStringLiteral("--pinentry-mode") << QStringLiteral("loopback") << QStringLiteral("--passphrase-fd")
                  << QStringLiteral("0");
    else if (!terminal)
        arguments << QStringLiteral("--pinentry-mode") << QStringLiteral("error");
    arguments << how << QStringLiteral("--output") << output << QStringLiteral("--") << input;
    ToolCall call;
    call.input = passphrase ? &*passphrase : nullptr;
    const ToolResult signing = runTool("gpg", arguments, call);
    if (signing.status != 0)
        throw Error(QStringLiteral("gpg could not sign with the key %1 (%2)%3")
                        .arg(fingerprint, firstLine(signing.err),
                             passphrase ? QString()
                                        : QStringLiteral("; a key with a pass phrase needs --key-passphrase-file")));
    // gpg creates its output under the umask, so the mode is set once the file exists.
    setMode(output, 0644);
}

// The target must not exist yet, since QFile::copy does not overwrite. Lumivane itself becomes
// readable to all; a branded package ends as 0600, or as 0640 when a group is given.
void copyPackage(const Package &package, const QString &target, std::optional<gid_t> group)
{
    if (!QFile::copy(package.file, target))
        throw Error(QStringLiteral("cannot copy %1 to %2").arg(package.file, target));
    // Branded packages carry the pass phrase: private, or for the web server's group alone.
    if (!package.branded) {
        setMode(target, 0644);
        return;
    }
    setMode(target, 0600);
    if (group) {
        // An owner of -1 leaves the owner unchanged. The group is set while the mode is still
        // 0600, so the file's earlier group never gains read access through the 0640 that follows.
        if (::chown(QFile::encodeName(target).constData(), uid_t(-1), *group) != 0)
            failWith("cannot give the group", target, errno);
        setMode(target, 0640);
    }
}

// Works in a fixed order, because each step covers the one before: packages, index, Release with
// the index's checksums, signatures over Release. Until the swap at the end, a thrown Error leaves
// the existing output as it was, and the temporary folder is removed.
QString build(const RepoRequest &request, const QList<Package> &packages, const QString &fingerprint,
              const std::optional<Secret> &passphrase, bool terminal, const QString &name, const QString &url,
              std::optional<gid_t> group)
{
    const QString output = QFileInfo(request.outputFolder).absoluteFilePath();
    // Beside the output, so the finished folder is swapped in on the same file system.
    QTemporaryDir work(QFileInfo(output).absolutePath() + QStringLiteral("/.%1-repo-XXXXXX").arg(name));
    if (!work.isValid())
        throw Error(QStringLiteral("cannot write in %1: %2").arg(QFileInfo(output).absolutePath(), work.errorString()));
    // A subfolder, because the temporary folder itself is private to its owner and has to stay
    // behind when the stage is moved away.
    const QString stage = work.filePath(QStringLiteral("repo"));
    const QString pool = stage + QStringLiteral("/pool");
    if (!QDir().mkpath(pool))
        throw Error(QStringLiteral("cannot write in %1").arg(work.path()));
    setMode(stage, 0755);
    setMode(pool, 0755);
    for (const Package &package : packages) {
        QString version = package.version;
        // Version "1:2.4-1" of acme-desk for amd64 thus becomes acme-desk_2.4-1_amd64.deb.
        version.remove(QRegularExpression(QStringLiteral("^[0-9]+:"))); // file names leave out the epoch
        copyPackage(package, pool + QStringLiteral("/%1_%2_%3.deb").arg(package.name, version, package.architecture), group);
    }

    // Run from the stage with the relative folder "pool", so the index lists paths like
    // pool/name.deb, which apt resolves against the repository's address.
    ToolCall indexCall{stage, stage + QStringLiteral("/Packages"), nullptr};
    const ToolResult index = runTool("apt-ftparchive", {QStringLiteral("packages"), QStringLiteral("pool")}, indexCall);
    if (index.status != 0)
        throw Error(QStringLiteral("apt-ftparchive could not index the packages: %1").arg(firstLine(index.err)));
    setMode(stage + QStringLiteral("/Packages"), 0644);

    // Written outside the folder it describes, so it does not list itself.
    const QString release = work.filePath(QStringLiteral("Release"));
    ToolCall releaseCall{stage, release, nullptr};
    const ToolResult released = runTool(
        "apt-ftparchive",
        {QStringLiteral("-o"), QStringLiteral("APT::FTPArchive::Release::Origin=%1").arg(name), QStringLiteral("-o"),
         QStringLiteral("APT::FTPArchive::Release::Label=%1").arg(name), QStringLiteral("release"), QStringLiteral(".")},
        releaseCall);
    if (released.status != 0)
        throw Error(QStringLiteral("apt-ftparchive could not write the Release file: %1").arg(firstLine(released.err)));
    // Copied in only after the tool has finished. The copy and both signatures come from the same
    // bytes, so they agree with each other.
    if (!QFile::copy(release, stage + QStringLiteral("/Release")))
        throw Error(QStringLiteral("cannot write %1/Release").arg(stage));
    setMode(stage + QStringLiteral("/Release"), 0644);
    // InRelease holds the text and its signature in one file; Release.gpg is the separate
    // signature for clients that fetch Release.
    sign(fingerprint, passphrase, terminal, {QStringLiteral("--clearsign")}, release, stage + QStringLiteral("/InRelease"));
    sign(fingerprint, passphrase, terminal, {QStringLiteral("--armor"), QStringLiteral("--detach-sign")}, release,
         stage + QStringLiteral("/Release.gpg"));

    const QString keyring = stage + QStringLiteral("/%1.gpg").arg(name);
    // Exported without armour, as binary. Empty output is tested besides the status, as an export
    // that matches no key may still end without an error.
    const ToolResult exported = runTool("gpg", {QStringLiteral("--batch"), QStringLiteral("--export"), QStringLiteral("--"), fingerprint});
    if (exported.status != 0 || exported.out.isEmpty())
        throw Error(QStringLiteral("gpg could not export the public key %1 (%2)").arg(fingerprint, firstLine(exported.err)));
    writeFile(keyring, exported.out, 0644);
    // What the desktops will check, checked here first with nothing but the exported key.
    const ToolResult verified = runTool("gpgv", {QStringLiteral("--keyring"), keyring, QStringLiteral("--"),
                                                 stage + QStringLiteral("/InRelease")});
    if (verified.status != 0)
        throw Error(QStringLiteral("the signed InRelease does not verify with the exported key %1 (%2)")
                        .arg(fingerprint, firstLine(verified.err)));
    writeFile(stage + QStringLiteral("/%1.sources").arg(name), sourcesFile(name, url, fingerprint).toUtf8(), 0644);

    // Swapped in whole: a desktop reading the old folder never sees half of the new one.
    const QByteArray from = QFile::encodeName(stage);
    const QByteArray to = QFile::encodeName(output);
    // An existing folder, even an empty one, is exchanged in one atomic step, after which the old
    // content sits at the stage's path inside `work`. A new name needs only a plain rename.
    if (QFileInfo::exists(output)) {
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) != 0)
            failWith("cannot replace", output, errno);
    } else if (::rename(from.constData(), to.constData()) != 0) {
        failWith("cannot write", output, errno);
    }
    return output; // `work` takes the old folder with it
}

} // namespace

// Returns Success after printing the repository's path, or Failure after reporting the first
// Error. The checks run before build(), so input they refuse leaves the disk unchanged.
int repo(const RepoRequest &request, const Streams &io)
{
    try {
        // All tools are looked up first, so a missing gpgv, needed only near the end, is reported
        // before any work is done.
        for (const char *tool : {"dpkg", "dpkg-deb", "apt-ftparchive", "gpg", "gpgv"})
            requireTool(tool);
        const QString url = normalizedUrl(request.url);
        RepoRequest cleaned = request;
        // "repo/" names the folder repo, not something inside it.
        cleaned.outputFolder = QDir::cleanPath(QDir::current().absoluteFilePath(request.outputFolder));
        checkOutput(cleaned.outputFolder);
        std::optional<gid_t> group;
        if (request.group) {
            const ::group *entry = ::getgrnam(request.group->toUtf8().constData());
            if (!entry)
                throw Error(QStringLiteral("the group %1 does not exist").arg(*request.group));
            // Copied at once, because the entry points into storage that a later group lookup may
            // overwrite.
            group = entry->gr_gid;
        }
        QList<Package> packages;
        for (const QString &file : request.packages)
            packages.append(readPackage(file));
        refuseTwice(packages);
        refuseUnmetLumivane(packages);
        // An empty name counts as none given. The default is the alphabetically first branded
        // package, so zeta-desk and acme-desk give acme-desk in whichever order they were passed.
        QString name = request.name.value_or(QString());
        if (name.isEmpty()) {
            QStringList branded;
            for (const Package &package : packages) {
                if (package.branded)
                    branded << package.name;
            }
            branded.sort();
            name = branded.isEmpty() ? kLumivane : branded.first();
        }
        // The name becomes part of file names, of the temporary folder's pattern and of apt's
        // settings, so slashes, spaces and percent signs are kept out.
        static const QRegularExpression fileName(QStringLiteral("^[a-z0-9][a-z0-9.+_-]*$"));
        if (!fileName.match(name).hasMatch())
            throw Error(QStringLiteral("--name must be lower-case letters, digits and . + _ - (like acme-desk)"));
        const QString fingerprint = signingKey(request.key);
        // Read only after the key has passed its checks. Left empty, it makes sign() rely on
        // gpg-agent or a key without a pass phrase.
        std::optional<Secret> passphrase;
        if (request.keyPassphraseFile)
            passphrase = readPassphrase(*request.keyPassphraseFile, io);
        // Whether input is a terminal decides in sign() if gpg may ask for a pass phrase or must
        // fail at once.
        const QString built = build(cleaned, packages, fingerprint, passphrase, ::isatty(io.in) == 1, name, url, group);
        // The absolute path goes to standard output on a line of its own, so a script can take it
        // from there.
        writeAll(io.out, (built + QLatin1Char('\n')).toUtf8(), QStringLiteral("standard output"));
        return Success;
    } catch (const Error &error) {
        reportLine(io, error.message());
        return Failure;
    }
}

} // namespace lumivane::configtool
