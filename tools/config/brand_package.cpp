#include "brand_package.h"

#include "brand_inputs.h"
#include "config_tool.h"
#include "config/env_encryption.h"
#include "core/error.h"
#include "core/wipe.h"
#include "tool_io.h"

#include <QBuffer>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamWriter>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef LUMIVANE_VERSION
#error "LUMIVANE_VERSION must name the lumivane version the branded package needs"
#endif

namespace lumivane::configtool {
namespace {

constexpr int kIconSizes[] = {48, 64, 128, 256};

[[noreturn]] void failWith(const char *action, const QString &name, int code)
{
    throw Error(QStringLiteral("%1 %2: %3").arg(QLatin1String(action), name, QString::fromLocal8Bit(std::strerror(code))));
}

// The full path of a Debian tool the package is built with.
// Runs a tool with standard input closed; returns its exit status and what it
// printed on either stream. Only paths and fixed words go on its command line.
int runTool(const char *program, const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    process.setProgram(requireTool(program));
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    // The tools are local and bounded by their input, so there is no time limit
    // to give up after; false here means it never started.
    if (!process.waitForFinished(-1))
        throw Error(QStringLiteral("cannot run %1: %2").arg(QLatin1String(program), process.errorString()));
    *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 128;
}

QString firstLine(const QByteArray &output)
{
    const QString text = QString::fromUtf8(output).trimmed();
    return text.isEmpty() ? QStringLiteral("no output") : text.section(QLatin1Char('\n'), 0, 0).trimmed();
}

// The package's file tree, written into a private folder.
class Stage {
public:
    explicit Stage(const QString &root) : m_root(root) {}

    // Every folder on the way gets 0755 outright: the deployer's umask must
    // not end up on /usr or /etc of the machines that install the package.
    void directory(const QString &path) const
    {
        QString full = m_root;
        const QStringList parts = QStringList{QString()} + path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString &part : parts) {
            if (!part.isEmpty())
                full += QLatin1Char('/') + part;
            const QByteArray name = QFile::encodeName(full);
            if (::mkdir(name.constData(), 0755) != 0 && errno != EEXIST)
                failWith("cannot create", full, errno);
            if (::chmod(name.constData(), 0755) != 0)
                failWith("cannot create", full, errno);
        }
    }

    void file(const QString &path, QByteArrayView bytes, mode_t mode) const
    {
        directory(QFileInfo(path).path());
        const QString full = m_root + path;
        const int fd = ::open(QFile::encodeName(full).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0)
            failWith("cannot write", full, errno);
        try {
            writeAll(fd, bytes, full);
        } catch (...) {
            ::close(fd);
            throw;
        }
        // The mode is set outright, whatever the umask took away.
        if (::fchmod(fd, mode) != 0 || ::close(fd) != 0)
            failWith("cannot write", full, errno);
    }

    void link(const QString &path, const QString &target) const
    {
        directory(QFileInfo(path).path());
        if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(m_root + path).constData()) != 0)
            failWith("cannot write", m_root + path, errno);
    }

    // Overwrites a file's bytes before the folder goes, so the pass phrase
    // does not linger in freed blocks more than it must.
    void wipe(const QString &path) const
    {
        const QByteArray name = QFile::encodeName(m_root + path);
        const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return;
        struct stat status {};
        if (::fstat(fd, &status) == 0 && status.st_size > 0) {
            const QByteArray zeros(status.st_size, '\0');
            (void)!::write(fd, zeros.constData(), size_t(zeros.size()));
            ::fsync(fd);
        }
        ::close(fd);
    }

    QString root() const { return m_root; }

private:
    QString m_root;
};

QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw Error(QStringLiteral("cannot encode an icon as PNG"));
    return bytes;
}

QString desktopValue(QString text)
{
    return text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
}

QByteArray desktopEntry(const BrandInputs &in)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Comment=%2\n"
                          "Exec=%3\n"
                          "Icon=%3\n"
                          "Terminal=false\n"
                          "Categories=Network;\n"
                          "StartupNotify=true\n"
                          // Qt names the X11 window class after the application name, which is the id.
                          "StartupWMClass=%3\n")
        .arg(desktopValue(in.appName), desktopValue(in.summary), in.appId)
        .toUtf8();
}

QByteArray metainfo(const BrandInputs &in)
{
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("component"));
    writer.writeAttribute(QStringLiteral("type"), QStringLiteral("desktop-application"));
    writer.writeTextElement(QStringLiteral("id"), in.appId);
    writer.writeTextElement(QStringLiteral("metadata_license"), QStringLiteral("CC0-1.0"));
    writer.writeTextElement(QStringLiteral("name"), in.appName);
    writer.writeTextElement(QStringLiteral("summary"), in.summary);
    writer.writeTextElement(QStringLiteral("developer_name"), in.maintainer.section(QLatin1String(" <"), 0, 0));
    // Only the deployer's own: a made-up address would send software centres nowhere.
    if (!in.homepage.isEmpty()) {
        writer.writeStartElement(QStringLiteral("url"));
        writer.writeAttribute(QStringLiteral("type"), QStringLiteral("homepage"));
        writer.writeCharacters(in.homepage);
        writer.writeEndElement();
    }
    writer.writeStartElement(QStringLiteral("description"));
    writer.writeTextElement(QStringLiteral("p"),
                            QStringLiteral("%1 shows the pages of %2 in a window of its own. Every page of the service "
                                           "it opens by itself carries a fresh signature, so the service can tell the "
                                           "request comes from this application.")
                                .arg(in.appName, in.serviceDomain));
    writer.writeEndElement();
    writer.writeStartElement(QStringLiteral("launchable"));
    writer.writeAttribute(QStringLiteral("type"), QStringLiteral("desktop-id"));
    writer.writeCharacters(in.appId + QStringLiteral(".desktop"));
    writer.writeEndElement();
    writer.writeStartElement(QStringLiteral("provides"));
    writer.writeTextElement(QStringLiteral("binary"), in.appId);
    writer.writeEndElement();
    writer.writeStartElement(QStringLiteral("content_rating"));
    writer.writeAttribute(QStringLiteral("type"), QStringLiteral("oars-1.1"));
    writer.writeEndElement();
    writer.writeStartElement(QStringLiteral("releases"));
    writer.writeStartElement(QStringLiteral("release"));
    writer.writeAttribute(QStringLiteral("version"), in.version);
    writer.writeAttribute(QStringLiteral("date"), QDate::currentDate().toString(Qt::ISODate));
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}

// `text` in lines of at most `width` columns, each led by `indent`; a
// word longer than that stands alone on its line.
QString wrapped(const QString &text, const QString &indent, qsizetype width)
{
    QString out;
    QString line;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && indent.size() + line.size() + 1 + word.size() > width) {
            out += indent + line + QLatin1Char('\n');
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    if (!line.isEmpty())
        out += indent + line + QLatin1Char('\n');
    return out;
}

QByteArray control(const BrandInputs &in)
{
    // Debian's tools show the description in 80 columns, whatever the name and domain.
    const QString description =
        QStringLiteral("%1 shows the pages of %2 in a window of its own, using the installed Lumivane application.")
            .arg(in.appName, in.serviceDomain);
    return QStringLiteral("Package: %1\n"
                          "Version: %2\n"
                          "Architecture: all\n"
                          "Maintainer: %3\n"
                          "Depends: lumivane (>= %4), passwd\n"
                          "Section: web\n"
                          "Priority: optional\n"
                          // Marks the package as made here: lumivane-config repo takes only such packages.
                          "Lumivane-App-Id: %6\n"
                          "Description: %5\n")
               .arg(in.packageName, in.version, in.maintainer, QStringLiteral(LUMIVANE_VERSION), in.summary, in.appId)
               .toUtf8()
        + wrapped(description, QStringLiteral(" "), 79).toUtf8();
}

QByteArray changelog(const BrandInputs &in)
{
    // The date as Debian's changelog format has it (RFC 2822 with the day's name), in English whatever the locale.
    const QString date = QLocale::c().toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"))
        + QStringLiteral(" +0000");
    return (QStringLiteral("%1 (%2) unstable; urgency=medium\n\n").arg(in.packageName, in.version)
            + wrapped(QStringLiteral("* Built by lumivane-config %1 for %2.").arg(QStringLiteral(LUMIVANE_VERSION), in.appName),
                      QStringLiteral("  "), 80)
                  .replace(QStringLiteral("\n  "), QStringLiteral("\n    "))
            + QStringLiteral("\n -- %1  %2\n").arg(in.maintainer, date))
        .toUtf8();
}

QByteArray copyright(const BrandInputs &in)
{
    return (QStringLiteral("%1 (%2)\n\n").arg(in.appName, in.appId)
            + wrapped(QStringLiteral("This package was made with lumivane-config from the files of its deployer: "
                                     "the icon, the logo, the settings and the sealed configuration."),
                      QString(), 79)
            + wrapped(QStringLiteral("Copyright %1 %2").arg(QDate::currentDate().year()).arg(in.maintainer), QString(), 79)
            + QStringLiteral("\n")
            + wrapped(QStringLiteral("The application it starts is the lumivane package; its copyright is in "
                                     "/usr/share/doc/lumivane/copyright."),
                      QString(), 79))
        .toUtf8();
}

// The secrets are readable by root and the deployer's group; the group is
// made on first install when the machine lacks it.
QByteArray postinst(const BrandInputs &in)
{
    return QStringLiteral("#!/bin/sh\n"
                          "set -e\n"
                          "if [ \"$1\" = configure ]; then\n"
                          "    getent group %1 >/dev/null || groupadd --system %1\n"
                          "    for file in /etc/%2/deployment.json /etc/%2/config.env; do\n"
                          "        [ -e \"$file\" ] || continue\n"
                          "        chown root:%1 \"$file\"\n"
                          "        chmod 0640 \"$file\"\n"
                          "    done\n"
                          "fi\n")
        .arg(in.group, in.appId)
        .toUtf8();
}

QByteArray deploymentJson(const BrandInputs &in)
{
    QJsonObject settings{
        {QStringLiteral("configPassphrase"), QString::fromUtf8(in.passphrase.bytes())},
        {QStringLiteral("keyPartAuthorization"), QString::fromUtf8(in.authorization.bytes())},
        {QStringLiteral("serviceDomain"), in.serviceDomain},
        {QStringLiteral("videoSiteDomain"), in.videoSiteDomain},
        {QStringLiteral("podcastSiteDomain"), in.podcastSiteDomain},
        {QStringLiteral("appId"), in.appId},
        {QStringLiteral("appName"), in.appName},
        {QStringLiteral("icon"), QStringLiteral("icon.png")},
    };
    for (auto it = in.optionalSettings.constBegin(); it != in.optionalSettings.constEnd(); ++it)
        settings.insert(it.key(), it.value());
    return QJsonDocument(settings).toJson();
}

// AppStream 1.0 (Debian 13) warns about a record without a home page and
// fails on the warning unless it is lowered; 0.16 (Debian 12) neither warns
// nor knows the tag.
QStringList appstreamArguments(const BrandInputs &in)
{
    QStringList arguments{QStringLiteral("validate"), QStringLiteral("--no-net")};
    if (!in.homepage.isEmpty())
        return arguments;
    QByteArray version;
    runTool("appstreamcli", {QStringLiteral("--version")}, &version);
    static const QRegularExpression number(QStringLiteral("version:\\s*(\\d+)\\."));
    const auto match = number.match(QString::fromUtf8(version));
    if (match.hasMatch() && match.captured(1).toInt() >= 1)
        arguments << QStringLiteral("--override=url-homepage-missing=info");
    return arguments;
}

void validate(const char *tool, const QStringList &arguments, const QString &file)
{
    QByteArray output;
    const int status = runTool(tool, arguments + QStringList{file}, &output);
    // appstreamcli exits 3 for advice alone (AppStream 1.0 finds a long name
    // "too long"): passed on as warnings, the package is still made.
    const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (std::strcmp(tool, "appstreamcli") == 0 && status == 3 && lines.filter(QRegularExpression(QStringLiteral("^E: "))).isEmpty()) {
        for (const QString &line : lines.filter(QRegularExpression(QStringLiteral("^W: "))))
            std::fprintf(stderr, "lumivane-config: warning: appstreamcli on the generated %s: %s\n",
                         qPrintable(QFileInfo(file).fileName()), qPrintable(line.trimmed()));
        return;
    }
    // desktop-file-validate reports problems on its output even when it exits 0.
    if (status != 0 || (std::strcmp(tool, "desktop-file-validate") == 0 && !output.trimmed().isEmpty()))
        throw Error(QStringLiteral("%1 refused the generated %2: %3")
                        .arg(QLatin1String(tool), QFileInfo(file).fileName(), firstLine(output)));
}

QString buildPackage(const BrandInputs &in, const QString &outputFolder)
{
    const QString etc = QStringLiteral("/etc/") + in.appId;
    const QString share = QStringLiteral("/usr/share/") + in.appId;
    const QString debName = QStringLiteral("%1_%2_all.deb").arg(in.packageName, in.version);

    // Inside the output folder, so the finished package is renamed into place
    // on the same file system; QTemporaryDir makes it 0700.
    QTemporaryDir work(QDir(outputFolder).filePath(QStringLiteral(".%1-package-XXXXXX").arg(in.packageName)));
    if (!work.isValid())
        throw Error(QStringLiteral("cannot write in %1: %2").arg(outputFolder, work.errorString()));
    const Stage stage(work.filePath(QStringLiteral("root")));
    struct Wiper {
        const Stage &stage;
        QString path;
        ~Wiper() { stage.wipe(path); }
    } wiper{stage, etc + QStringLiteral("/deployment.json")};

    stage.directory(QString());
    stage.file(QStringLiteral("/DEBIAN/control"), control(in), 0644);
    stage.file(QStringLiteral("/DEBIAN/conffiles"),
               QStringLiteral("%1/deployment.json\n%1/config.env\n").arg(etc).toUtf8(), 0644);
    stage.file(QStringLiteral("/DEBIAN/postinst"), postinst(in), 0755);

    QByteArray settings = deploymentJson(in);
    try {
        stage.file(etc + QStringLiteral("/deployment.json"), settings, 0640);
    } catch (...) {
        wipe(settings);
        throw;
    }
    wipe(settings);
    stage.file(etc + QStringLiteral("/config.env"), EnvEncryption(in.passphrase).encrypt(in.configuration.bytes()), 0640);

    stage.link(QStringLiteral("/usr/bin/") + in.appId, QStringLiteral("lumivane"));
    stage.link(share + QStringLiteral("/deployment.json"), etc + QStringLiteral("/deployment.json"));
    stage.link(share + QStringLiteral("/assets/env/.env"), etc + QStringLiteral("/config.env"));
    stage.file(share + QStringLiteral("/assets/images/logo_t.png"), in.logoPng, 0644);
    const QImage icon256 = in.icon.scaled(256, 256, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    stage.file(share + QStringLiteral("/assets/images/icon.png"), png(icon256), 0644);
    for (const int size : kIconSizes) {
        const QImage scaled = size == 256 ? icon256 : in.icon.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        stage.file(QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(in.appId), png(scaled), 0644);
    }
    const QString desktopFile = QStringLiteral("/usr/share/applications/%1.desktop").arg(in.appId);
    const QString metainfoFile = QStringLiteral("/usr/share/metainfo/%1.metainfo.xml").arg(in.appId);
    stage.file(desktopFile, desktopEntry(in), 0644);
    stage.file(metainfoFile, metainfo(in), 0644);
    validate("desktop-file-validate", {}, stage.root() + desktopFile);
    validate("appstreamcli", appstreamArguments(in), stage.root() + metainfoFile);

    // What Debian asks of every package: its copyright and its changelog, compressed as dpkg expects.
    const QString doc = QStringLiteral("/usr/share/doc/") + in.packageName;
    stage.file(doc + QStringLiteral("/copyright"), copyright(in), 0644);
    // The version holds no Debian revision (no "-"), so the package is its own
    // upstream and Debian calls the file changelog, not changelog.Debian.
    const QString changes = doc + QStringLiteral("/changelog");
    stage.file(changes, changelog(in), 0644);
    QByteArray gzipOutput;
    if (runTool("gzip", {QStringLiteral("-9n"), stage.root() + changes}, &gzipOutput) != 0)
        throw Error(QStringLiteral("gzip could not compress the changelog: %1").arg(firstLine(gzipOutput)));

    const QString built = work.filePath(debName);
    QByteArray output;
    if (runTool("dpkg-deb", {QStringLiteral("--root-owner-group"), QStringLiteral("--build"), stage.root(), built},
                &output)
        != 0)
        throw Error(QStringLiteral("dpkg-deb could not build the package: %1").arg(firstLine(output)));
    // The package carries the pass phrase: only its owner may read it.
    const QString target = QDir(outputFolder).filePath(debName);
    if (::chmod(QFile::encodeName(built).constData(), 0600) != 0)
        failWith("cannot write", built, errno);
    if (::rename(QFile::encodeName(built).constData(), QFile::encodeName(target).constData()) != 0)
        failWith("cannot write", target, errno);
    return target;
}

} // namespace

int package(const QString &folder, const QString &outputFolder, const Streams &io)
{
    try {
        if (!QFileInfo(outputFolder).isDir())
            throw Error(QStringLiteral("the output folder %1 does not exist").arg(outputFolder));
        const BrandInputs inputs = readBrandFolder(folder);
        // Every tool is looked up before the first file is written.
        for (const char *tool : {"dpkg-deb", "desktop-file-validate", "appstreamcli", "gzip"})
            requireTool(tool);
        const QString built = buildPackage(inputs, outputFolder);
        writeAll(io.out, (built + QLatin1Char('\n')).toUtf8(), QStringLiteral("standard output"));
        return Success;
    } catch (const Error &error) {
        // Problems found together (unknown fields, duplicate keys) come one per line.
        for (const QString &line : error.message().split(QLatin1Char('\n')))
            reportLine(io, line);
        return Failure;
    }
}

} // namespace lumivane::configtool
