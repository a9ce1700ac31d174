/*
 * Reads the gate's JSON settings into a checked GateConfig, and the three secret files it names
 * into GateSecrets. loadGateConfig comes first: it refuses unknown settings, fills in defaults,
 * checks ranges and makes the secret files' paths absolute without opening them. loadGateSecrets
 * then takes those paths from the config and reads the files through secretValue and
 * readSecretFile. The checks end in fail, which throws an Error that starts with the path
 * concerned, so a caller gets a complete result or none.
 */
#include "gate/gate_config.h"

#include "core/crypto.h"
#include "core/error.h"
#include "core/scoped_fd.h"
#include "tokencheck/token_verifier.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivane::gate {
namespace {

// Applies to the whole file, its line break included.
constexpr qint64 kMaxSecretFileSize = 4096;

// Never returns, so the code after a check can rely on what was checked.
[[noreturn]] void fail(const QString &path, const QString &problem)
{
    throw Error(path + QStringLiteral(": ") + problem);
}

// Both bounds are allowed values. The fallback is returned as it is, without a range check.
qint64 wholeNumber(const QString &path, const QJsonObject &object, const char *field, qint64 fallback, qint64 min,
                   qint64 max)
{
    const QJsonValue value = object.value(QLatin1String(field));
    // Only an absent field is undefined. An explicit null is a value of the wrong type and fails
    // below.
    if (value.isUndefined())
        return fallback;
    const double number = value.toDouble(-1.0);
    // Converting to an integer and back exposes fractions: 2.5 becomes 2 and no longer matches. A
    // number in quotes fails isDouble, so "5" is refused where 5 is accepted.
    if (!value.isDouble() || number != double(qint64(number)) || number < double(min) || number > double(max))
        fail(path, QStringLiteral("\"%1\" must be a whole number from %2 to %3").arg(QLatin1String(field)).arg(min).arg(max));
    return qint64(number);
}

// An absent optional field gives the fallback, even an empty one, but a field that is present must
// not be empty. A setting is therefore switched off by leaving it out, not by writing "".
QString text(const QString &path, const QJsonObject &object, const char *field, const QString &fallback, bool required)
{
    const QJsonValue value = object.value(QLatin1String(field));
    if (value.isUndefined()) {
        if (required)
            fail(path, QStringLiteral("\"%1\" is missing").arg(QLatin1String(field)));
        return fallback;
    }
    if (!value.isString() || value.toString().isEmpty())
        fail(path, QStringLiteral("\"%1\" must be a non-empty text").arg(QLatin1String(field)));
    return value.toString();
}

// A header field name: letters, digits and "-", as proxies write them.
QByteArray headerName(const QString &path, const QJsonObject &object, const char *field, const QByteArray &fallback)
{
    const QString name = text(path, object, field, QString::fromLatin1(fallback), false);
    for (QChar c : name) {
        // isLetterOrNumber accepts letters of any script, so the ASCII test is needed as well; it
        // also means that toLatin1 below loses nothing. An empty fallback has no characters to
        // check and passes.
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'-')
            fail(path, QStringLiteral("\"%1\" must be a header name such as X-Real-IP").arg(QLatin1String(field)));
    }
    return name.toLatin1();
}

// Example: "[::1]:9180" has its last colon at index 5, which gives the host "[::1]" and the port
// 9180; the brackets are then removed, leaving "::1".
void parseListen(const QString &path, const QString &listen, GateConfig &config)
{
    const QString problem = QStringLiteral("\"listen\" must be ADDRESS:PORT, e.g. 127.0.0.1:9180 or [::1]:9180");
    // The last colon, because an IPv6 address has colons of its own.
    const qsizetype colon = listen.lastIndexOf(u':');
    // Covers both a missing colon (-1) and an empty address (0), as in ":9180".
    if (colon <= 0)
        fail(path, problem);
    QString host = listen.left(colon);
    bool ok = false;
    const int port = listen.mid(colon + 1).toInt(&ok);
    if (!ok || port < 0 || port > 65535)
        fail(path, problem);
    // An IPv6 address without brackets is refused because its end cannot be told from the port:
    // "::1:9180" is itself a valid address.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(u':'))
        fail(path, problem);
    // QHostAddress parses addresses and looks up no names, so "localhost" is the one name let
    // through.
    if (host != u"localhost" && QHostAddress(host).isNull())
        fail(path, QStringLiteral("\"listen\": %1 is not an IP address").arg(host));
    config.listenHost = host;
    config.listenPort = port;
}

// The secrets must stay with the service's own user: a file that others can
// read (or write) is refused rather than used. Opened without blocking and
// checked before a byte is read, so a FIFO or device named by mistake cannot
// stall a reload (and with it SIGTERM).
QByteArray readSecretFile(const QString &field, const QString &file)
{
    const QByteArray name = QFile::encodeName(file);
    // O_NOCTTY keeps a terminal named by mistake from becoming the controlling terminal of the
    // process.
    const ScopedFd fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        fail(file, QStringLiteral("cannot read the file named by \"%1\": %2")
                       .arg(field, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat info {};
    // fstat looks at the opened descriptor, not the name, so the file checked is the file read
    // even if the name is changed meanwhile.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        fail(file, QStringLiteral("\"%1\" must name a regular file").arg(field));
    // Group bits are left to the administrator: mode 0640 passes, 0644 is refused because of its
    // last digit.
    if (info.st_mode & (S_IROTH | S_IWOTH))
        fail(file, QStringLiteral("readable or writable by others (mode %1); allow only its owner and group, e.g. chmod 0600")
                       .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0')));
    if (info.st_size > kMaxSecretFileSize)
        fail(file, QStringLiteral("larger than %1 bytes; it should hold one value").arg(kMaxSecretFileSize));
    // The fixed buffer bounds the read even if the file grows after fstat gave its size.
    QByteArray bytes(kMaxSecretFileSize + 1, '\0');
    qsizetype total = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), bytes.data() + total, size_t(bytes.size() - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += n;
        if (total > kMaxSecretFileSize)
            break;
    }
    bytes.truncate(total);
    return bytes;
}

// One value per file; the line break an editor or `echo` leaves is not part of it.
Secret secretValue(const QString &field, const QString &file)
{
    // Example: "abc\r\n" has 5 bytes; dropping "\n" and then "\r" leaves 3. Only one line break is
    // removed, and other white space stays part of the value.
    QByteArray bytes = readSecretFile(field, file);
    qsizetype end = bytes.size();
    if (end > 0 && bytes[end - 1] == '\n')
        --end;
    if (end > 0 && bytes[end - 1] == '\r')
        --end;
    // The order matters: the Secret is made from the buffer before the buffer is overwritten, and
    // that happens before the check for emptiness, so it is done on the throwing path as well.
    Secret secret{QByteArrayView(bytes.constData(), end)};
    bytes.fill('\0');
    if (secret.empty())
        fail(file, QStringLiteral("empty; \"%1\" needs a value").arg(field));
    return secret;
}

} // namespace

// Stops at the first problem found.
GateConfig loadGateConfig(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(path, QStringLiteral("cannot read: %1").arg(file.errorString()));
    QJsonParseError parseError;
    // At most 1 MiB is read; whatever lies beyond is not parsed.
    const QJsonDocument document = QJsonDocument::fromJson(file.read(1 << 20), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        fail(path, QStringLiteral("not valid JSON at offset %1: %2").arg(parseError.offset).arg(parseError.errorString()));
    if (!document.isObject())
        fail(path, QStringLiteral("not a JSON object"));
    const QJsonObject object = document.object();

    // A new setting must be added here as well as read below, otherwise the loop refuses it.
    // Refusing unknown names means that a misspelled setting is reported instead of quietly
    // leaving the default in force.
    static const QStringList known{
        QStringLiteral("listen"), QStringLiteral("keyPartPath"), QStringLiteral("maxAgeSeconds"),
        QStringLiteral("maxClockSkewSeconds"), QStringLiteral("unsignedPages"), QStringLiteral("keyPartRequestsPerMinute"),
        QStringLiteral("originalUriHeader"), QStringLiteral("clientAddressHeader"), QStringLiteral("maxConnections"),
        QStringLiteral("threads"), QStringLiteral("requestTimeoutSeconds"), QStringLiteral("appKeyPartFile"),
        QStringLiteral("serverKeyPartFile"), QStringLiteral("authorizationFile")};
    for (const QString &key : object.keys()) {
        // Comes before the general test so that this name gets advice rather than "unknown
        // setting".
        if (key == u"unsignedActions")
            fail(path, QStringLiteral("\"unsignedActions\" is no longer read; list the pages that open unsigned in "
                                      "\"unsignedPages\", e.g. [{\"path\": \"/login\", \"action\": \"login\"}]"));
        if (!known.contains(key))
            fail(path, QStringLiteral("unknown setting \"%1\"").arg(key));
    }

    // The members' initial values serve as the fallbacks for several of the settings below.
    GateConfig config;
    // Without "listen" the address and port stay as GateConfig sets them.
    if (object.contains(QLatin1String("listen")))
        parseListen(path, text(path, object, "listen", {}, true), config);
    config.keyPartPath = text(path, object, "keyPartPath", config.keyPartPath, false);
    // "?" and "#" would end the path part of an address, so a path containing them could not
    // match. The two excluded names are compared exactly.
    if (!config.keyPartPath.startsWith(u'/') || config.keyPartPath.contains(u'?') || config.keyPartPath.contains(u'#')
        || config.keyPartPath == u"/verify" || config.keyPartPath == u"/metrics")
        fail(path, QStringLiteral("\"keyPartPath\" must be a path starting with \"/\", other than /verify and /metrics"));
    // The file gives seconds, the policy holds milliseconds: the default 300 becomes 300000. The
    // upper bound is one day.
    config.policy.maxAgeMs = 1000 * wholeNumber(path, object, "maxAgeSeconds", 300, 1, 86400);
    config.policy.maxSkewMs = 1000 * wholeNumber(path, object, "maxClockSkewSeconds", 5, 0, 300);
    // The cast to int cannot overflow because the upper bound is far below its range; the same
    // holds for the casts below.
    config.keyPartRequestsPerMinute = int(wholeNumber(path, object, "keyPartRequestsPerMinute", 60, 1, 1'000'000));
    const HttpLimits defaults;
    config.http.maxConnections = int(wholeNumber(path, object, "maxConnections", defaults.maxConnections, 1, 100000));
    config.http.threads = int(wholeNumber(path, object, "threads", defaults.threads, 0, 256));
    config.http.requestTimeoutSeconds =
        int(wholeNumber(path, object, "requestTimeoutSeconds", defaults.requestTimeoutSeconds, 1, 300));
    config.originalUriHeader = headerName(path, object, "originalUriHeader", config.originalUriHeader);
    // With no fallback, an absent setting leaves this name empty.
    config.clientAddressHeader = headerName(path, object, "clientAddressHeader", {});
    // HTTP header names ignore case, so "X-Real-IP" and "x-real-ip" would be the same header.
    if (config.clientAddressHeader.compare(config.originalUriHeader, Qt::CaseInsensitive) == 0)
        fail(path, QStringLiteral("\"clientAddressHeader\" and \"originalUriHeader\" must name different headers"));

    if (object.contains(QLatin1String("unsignedPages"))) {
        const QJsonValue value = object.value(QLatin1String("unsignedPages"));
        const QString problem = QStringLiteral(
            "\"unsignedPages\" must be a list of {\"path\": \"/login\", \"action\": \"login\"} (optionally with "
            "\"methods\") or {\"path\": \"/saml/acs\", \"methods\": [\"POST\"]}: a path starting with \"/\" without "
            "\"?\", \"#\" or spaces, an action of letters, digits, \"-\", \".\", \"_\" or \"~\", and methods among "
            "GET, HEAD and POST");
        if (!value.isArray())
            fail(path, problem);
        for (const QJsonValue &item : value.toArray()) {
            // toObject gives an empty object for an item of another type; the test on the next
            // line then refuses it.
            const QJsonObject page = item.toObject();
            if (!item.isObject() || !page.value(QLatin1String("path")).isString())
                fail(path, problem);
            // Catches slips such as "method", which would otherwise drop the restriction
            // unnoticed.
            for (const QString &key : page.keys()) {
                if (key != u"path" && key != u"action" && key != u"methods")
                    fail(path, problem);
            }
            // So {"path": "/login"} alone is refused. An entry with an action may list methods
            // too.
            const bool hasAction = page.contains(QLatin1String("action"));
            // Without an action the entry is a sign-in return, named by its methods.
            if (hasAction ? !page.value(QLatin1String("action")).isString() : !page.contains(QLatin1String("methods")))
                fail(path, problem);
            const QByteArray pagePath = page.value(QLatin1String("path")).toString().toUtf8();
            const QByteArray action = page.value(QLatin1String("action")).toString().toUtf8();
            // An empty "action" is refused when written out, so an empty action in an UnsignedPage
            // means that the entry had none.
            if (!pagePath.startsWith('/') || (hasAction && action.isEmpty()))
                fail(path, problem);
            // Compared with the address as sent, so only what a client sends literally.
            for (char c : pagePath) {
                // Leaves printable ASCII without the space. Other characters have to be written
                // percent-encoded, as in "/caf%C3%A9".
                if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f || c == '?' || c == '#')
                    fail(path, problem);
            }
            for (char c : action) {
                if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("-._~", c))
                    fail(path, problem);
            }
            // Stays empty only when "methods" is absent, since an empty list in the file is
            // refused.
            QList<QByteArray> methods;
            if (page.contains(QLatin1String("methods"))) {
                const QJsonValue listed = page.value(QLatin1String("methods"));
                if (!listed.isArray() || listed.toArray().isEmpty())
                    fail(path, problem);
                for (const QJsonValue &m : listed.toArray()) {
                    const QString method = m.toString();
                    // Methods are case-sensitive in HTTP, so "post" is refused.
                    if (!m.isString() || (method != u"GET" && method != u"HEAD" && method != u"POST"))
                        fail(path, problem);
                    methods.append(method.toLatin1());
                }
            }
            config.policy.unsignedPages.append(UnsignedPage{pagePath, action, methods});
        }
    }

    // Relative names are resolved against the folder of the settings file, not the working
    // directory: "app.key" named in /etc/gate/gate.json means /etc/gate/app.key. Absolute names
    // stay as they are.
    const QDir base = QFileInfo(path).absoluteDir();
    config.appKeyPartFile = base.absoluteFilePath(text(path, object, "appKeyPartFile", {}, true));
    config.serverKeyPartFile = base.absoluteFilePath(text(path, object, "serverKeyPartFile", {}, true));
    config.authorizationFile = base.absoluteFilePath(text(path, object, "authorizationFile", {}, true));
    return config;
}

// Opens the files named by a config from loadGateConfig and can be called again with the same
// config to read them anew.
GateSecrets loadGateSecrets(const GateConfig &config)
{
    GateSecrets secrets;
    const Secret appKeyPart = secretValue(QStringLiteral("appKeyPartFile"), config.appKeyPartFile);
    // secretValue has already refused an empty value, so at least one digit is present. A sign or
    // a space inside the file fails here.
    for (char c : appKeyPart.view()) {
        if (c < '0' || c > '9')
            fail(config.appKeyPartFile, QStringLiteral("the application key part must be decimal digits (A_P_K as the application signs with it)"));
    }
    const Secret serverKeyPart = secretValue(QStringLiteral("serverKeyPartFile"), config.serverKeyPartFile);
    secrets.sessionKey = tokencheck::sessionKeyFor(appKeyPart.bytes(), serverKeyPart.bytes());
    // Served as the application will use it, so both sides hold the same key.
    QByteArray trimmed = QString::fromUtf8(serverKeyPart.bytes()).trimmed().toUtf8();
    // Built before `trimmed` is overwritten on the next line.
    secrets.serverKeyPart = Secret(QByteArrayView(trimmed));
    trimmed.fill('\0');
    // secretValue refuses only a value with no bytes at all; one of spaces passes there and
    // becomes empty through the trimming.
    if (secrets.serverKeyPart.empty())
        fail(config.serverKeyPartFile, QStringLiteral("holds only white space; the server key part needs a value"));
    // Kept as a digest: the key-part check compares two values of one length,
    // so its time says nothing about the length of the expected one.
    const Secret authorization = secretValue(QStringLiteral("authorizationFile"), config.authorizationFile);
    secrets.authorizationDigest = crypto::sha256(authorization.bytes());
    return secrets;
}

} // namespace lumivane::gate
