#include "refservice/service.h"

#include "core/crypto.h"
#include "core/error.h"
#include "core/regular_file.h"
#include "core/secret_json.h"
#include "core/wipe.h"
#include "tokencheck/query_text.h"
#include "tokencheck/token_verifier.h"

#include <httplib.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringEncoder>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lumivane::refservice {

using tokencheck::QueryItem;
using tokencheck::TokenCheck;
using tokencheck::parseQueryText;
using tokencheck::sessionKeyFor;
using tokencheck::verifyToken;

namespace {

// The command line refuses this path for --key-path and spells it out itself, so both places
// change together.
const QString kJournalPath = QStringLiteral("/__journal");
const QString kVisitsCookie = QStringLiteral("lumivane_visits");

// Takes the size along, so a zero byte doesn't cut the text short. Bytes that are not valid UTF-8
// become replacement characters.
QString fromStd(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Request data goes into single log lines, so control characters must not
// be able to start a new one.
QString printable(QString text)
{
    // Works on a copy, so the journal keeps the path as it came: "/a" and "b" with a line break
    // between them are logged as "/a?b".
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u'?';
    }
    return text;
}

// "Name:port", "[v6]:port" or a name with the trailing dot of a fully
// qualified name: all compare as the bare lower-case name.
QString hostName(const std::string &header)
{
    QString host = fromStd(header).trimmed().toLower();
    // Handled before the search for a port, since an IPv6 address has colons of its own:
    // "[::1]:8080" gives "[::1]", while cutting at the last colon would turn "[::1]" into "[:".
    // Without a closing bracket the text comes back uncut.
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        return close < 0 ? host : host.left(close + 1);
    }
    const qsizetype colon = host.lastIndexOf(u':');
    if (colon >= 0)
        host.truncate(colon);
    // After the port is cut, so the dot is found in "Example.org.:8080" too.
    if (host.endsWith(u'.'))
        host.chop(1);
    return host;
}

// The messages name the file and the field but never the value, since they are printed.
Secret requiredString(const QJsonObject &object, const QString &path, const char *field)
{
    const QJsonValue value = object.value(QLatin1String(field));
    if (!value.isString())
        throw Error(QStringLiteral("%1: field \"%2\" is missing or not a string").arg(path, QLatin1String(field)));
    Secret secret = secretFromJson(value);
    if (secret.empty())
        throw Error(QStringLiteral("%1: field \"%2\" is empty").arg(path, QLatin1String(field)));
    return secret;
}

// Only the part after the last dot counts, so "app.min.js" is a script. Unknown suffixes get the
// generic binary type, which browsers usually save instead of showing.
QString contentTypeFor(const QString &file)
{
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix == u"html")
        return QStringLiteral("text/html; charset=utf-8");
    if (suffix == u"js")
        return QStringLiteral("text/javascript; charset=utf-8");
    if (suffix == u"css")
        return QStringLiteral("text/css; charset=utf-8");
    if (suffix == u"png")
        return QStringLiteral("image/png");
    if (suffix == u"txt")
        return QStringLiteral("text/plain; charset=utf-8");
    if (suffix == u"json")
        return QStringLiteral("application/json");
    return QStringLiteral("application/octet-stream");
}

// The heading is escaped here but the body is inserted as it is, so callers must escape request
// data they put into it.
QString htmlPage(const QString &heading, const QString &bodyHtml)
{
    // Both texts go in with one arg() call, so a "%2" inside the heading is not taken for the
    // place of the body.
    return QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                          "<title>Lumivane reference service</title></head>\n<body>\n<h1>%1</h1>\n%2</body></html>\n")
        .arg(heading.toHtmlEscaped(), bodyHtml);
}

void setHtml(httplib::Response &res, int status, const QString &html)
{
    res.status = status;
    res.set_content(html.toStdString(), "text/html; charset=utf-8");
}

// The first cookie of that name decides: "a=1; lumivane_visits=4" gives 4, and page() then counts
// 5. Zero stands for no cookie.
qint64 visitsIn(const QString &cookieHeader)
{
    // Including the "=" keeps a longer name such as "lumivane_visits2" from matching.
    const QString prefix = kVisitsCookie + u'=';
    for (const QString &part : cookieHeader.split(u';')) {
        const QString item = part.trimmed();
        if (!item.startsWith(prefix))
            continue;
        bool ok = false;
        // The upper bound below also keeps the increment in page() far from overflowing.
        const qint64 n = item.mid(prefix.size()).toLongLong(&ok);
        // A mangled counter starts over rather than failing the page.
        return ok && n >= 0 && n < 1'000'000'000 ? n : 0;
    }
    return 0;
}

// One request as the journal shows it. handle() fills in the header fields, page() adds the form,
// the body size and the verdict on the signature; record() stores a copy, so later changes to the
// entry don't show up.
struct JournalEntry {
    QString method;
    QString host;
    QString path;
    // Only whether the header was there; its value is kept out of the journal.
    bool authorization = false;
    QString cookie;
    // "none", "valid", or "invalid: " followed by the verifier's reason. Requests for the journal
    // and the key part stay at "none", as no check is made there.
    QString signature;
    QString referer;
    // What a form sent: fields in order, files with their name and content.
    QJsonArray form;
    qint64 bodyBytes = 0;
};

// Form fields and uploaded files of a request, as the journal lists them.
QJsonArray formOf(const httplib::Request &req)
{
    QJsonArray form;
    if (req.is_multipart_form_data()) {
        for (const auto &[name, file] : req.files) {
            // File content is stored as UTF-8 text, so binary uploads don't come back byte for
            // byte.
            QJsonObject item{{QStringLiteral("name"), fromStd(name)}, {QStringLiteral("value"), fromStd(file.content)}};
            // A reader of the journal can tell an uploaded file from a plain field by this key.
            if (!file.filename.empty())
                item.insert(QStringLiteral("filename"), fromStd(file.filename));
            form.append(item);
        }
        return form;
    }
    // Compares the start only, because parameters such as "; charset=UTF-8" may follow. Other
    // content types give an empty list, though page() still notes the body's size.
    if (req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
        const QByteArrayView body(req.body.data(), qsizetype(req.body.size()));
        for (const auto &[name, value] : parseQueryText(body))
            form.append(QJsonObject{{QStringLiteral("name"), QString::fromUtf8(name)},
                                    {QStringLiteral("value"), QString::fromUtf8(value)}});
    }
    return form;
}

// The query of the address alone: httplib mixes a posted form's fields into
// its parameters, and a field must never pass for the signature.
QList<QueryItem> addressQuery(const httplib::Request &req)
{
    const std::string &target = req.target;
    const size_t question = target.find('?');
    if (question == std::string::npos)
        return {};
    // For "/p?a=1&token=x" this parses "a=1&token=x". A "?" at the very end leaves an empty view,
    // which is still within bounds.
    return parseQueryText(QByteArrayView(target).sliced(qsizetype(question) + 1));
}

// The first item of that name wins. A missing item and an empty one both give an empty value;
// hasQueryItem() tells them apart.
QByteArray queryValue(const QList<QueryItem> &query, const char *name)
{
    for (const auto &[key, value] : query) {
        if (key == name)
            return value;
    }
    return {};
}

// Presence alone counts, so "token=" with nothing after it still passes for a signature that needs
// checking.
bool hasQueryItem(const QList<QueryItem> &query, const char *name)
{
    return std::any_of(query.begin(), query.end(), [&](const QueryItem &item) { return item.first == name; });
}

// A missing field gives an empty string, which page() turns into the number 0 and so into no
// redirect.
QString formValue(const QJsonArray &form, const QString &name)
{
    for (const auto &item : form) {
        const QJsonObject field = item.toObject();
        if (field.value(QStringLiteral("name")).toString() == name)
            return field.value(QStringLiteral("value")).toString();
    }
    return {};
}

// The request's own address as the service wrote it: path and query, without
// the signature the application added.
QByteArray unsignedTarget(const std::string &target)
{
    const size_t question = target.find('?');
    // Without a "?", substr() gets npos as its length and returns the whole target, so the path is
    // right in both cases.
    const QByteArray path = QByteArray::fromStdString(target.substr(0, question));
    if (question == std::string::npos)
        return path;
    QList<QByteArray> kept;
    // Works on the raw text, so what is kept stays percent-encoded as sent:
    // "/a?x=1&token=T&timestamp=5&y=2" becomes "/a?x=1&y=2". Empty items from a doubled "&" are
    // dropped.
    for (const QByteArray &item : QByteArray::fromStdString(target.substr(question + 1)).split('&')) {
        const QByteArray name = item.left(item.indexOf('='));
        if (!item.isEmpty() && name != "token" && name != "timestamp")
            kept << item;
    }
    // With nothing left the "?" goes too, so "/a?token=T" becomes "/a".
    return kept.isEmpty() ? path : path + '?' + kept.join('&');
}

} // namespace

// Reads the JSON object with the three secrets. Any problem ends in an Error naming the file, so a
// returned ServiceSecrets has all three fields filled.
ServiceSecrets loadSecrets(const QString &path)
{
    // The limit is the 1 MiB that the TooLarge message names; change them together.
    FileContents file = readRegularFile(path, 1024 * 1024);
    // Has no default, so a compiler with switch warnings on points out a FileProblem added later.
    switch (file.problem) {
    case FileProblem::None:
        break;
    case FileProblem::Missing:
    case FileProblem::Unreadable:
        throw Error(QStringLiteral("%1: cannot read: %2").arg(path, file.reason));
    case FileProblem::NotRegularFile:
        throw Error(QStringLiteral("%1: not a regular file").arg(path));
    case FileProblem::TooLarge:
        throw Error(QStringLiteral("%1: larger than 1 MiB").arg(path));
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.bytes, &parseError);
    // The raw text holds the secrets, so it is wiped before the checks below can throw.
    wipe(file.bytes);
    if (parseError.error != QJsonParseError::NoError)
        throw Error(QStringLiteral("%1: not valid JSON: %2").arg(path, parseError.errorString()));
    if (!document.isObject())
        throw Error(QStringLiteral("%1: not a JSON object").arg(path));
    const QJsonObject object = document.object();
    ServiceSecrets secrets;
    secrets.authorization = requiredString(object, path, "authorization");
    secrets.serverKeyPart = requiredString(object, path, "sk");
    secrets.appKeyPart = requiredString(object, path, "appKeyPart");
    // requiredString() has ruled out an empty value, so at least one digit is present after this
    // loop. A sign, a space or a letter is refused, as in "12a".
    for (char c : secrets.appKeyPart.view()) {
        if (c < '0' || c > '9')
            throw Error(QStringLiteral("%1: field \"appKeyPart\" is not decimal digits").arg(path));
    }
    return secrets;
}

// The handlers registered with httplib capture this, so the object must stay at one address for as
// long as the server exists; Service holds it through a pointer.
struct Service::Impl {
    explicit Impl(ServiceConfig c)
        : config(std::move(c)),
          sessionKey(sessionKeyFor(config.secrets.appKeyPart.bytes(), config.secrets.serverKeyPart.bytes()))
    {
        // Symbolic links are resolved once here, so serveSiteFile() can compare resolved file
        // paths with this prefix.
        if (!config.siteDir.isEmpty())
            siteRoot = QDir(config.siteDir).canonicalPath();
        // A browser keeps several idle keep-alive connections open; each holds a
        // worker, so a small pool would stall page loads behind them.
        if (!config.tlsCertificate.isEmpty())
            server = std::make_unique<httplib::SSLServer>(config.tlsCertificate.toLocal8Bit().constData(),
                                                          config.tlsKey.toLocal8Bit().constData());
        else
            server = std::make_unique<httplib::Server>();
        // httplib takes ownership of the pool. Deliberately slow answers, such as a delayed key
        // part or a page under /slow/, also hold a worker for their whole duration.
        server->new_task_queue = [] { return new httplib::ThreadPool(32); };
        // An idle connection gives its worker back after one second.
        server->set_keep_alive_timeout(1);
        // Called before httplib looks for a route. GET, HEAD and methods such as DELETE are
        // answered right here, which is why no routes exist for them; "Handled" stops httplib from
        // looking further.
        server->set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
            // Requests with a body reach their handler only once it has been read.
            if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH")
                return httplib::Server::HandlerResponse::Unhandled;
            handle(req, res);
            return httplib::Server::HandlerResponse::Handled;
        });
        // The three methods passed over above arrive here with the body in place and take the same
        // way through handle().
        const auto withBody = [this](const httplib::Request &req, httplib::Response &res) { handle(req, res); };
        server->Post(".*", withBody);
        server->Put(".*", withBody);
        server->Patch(".*", withBody);
    }

    void handle(const httplib::Request &req, httplib::Response &res);
    void keyPart(const httplib::Request &req, httplib::Response &res) const;
    void page(const httplib::Request &req, httplib::Response &res, JournalEntry &entry);
    bool serveSiteFile(const QString &urlPath, httplib::Response &res) const;
    QByteArray keyPartBody() const;
    void record(JournalEntry entry);
    QByteArray journalJson();
    bool isServiceHost(const QString &host) const;

    // Must stay declared before sessionKey: members are initialised in declaration order, and the
    // key is derived from the secrets stored here.
    ServiceConfig config;
    Secret sessionKey;
    QString siteRoot; // canonical, empty without --site
    std::unique_ptr<httplib::Server> server;
    // Guards journal and nothing else; record() and journalJson() take it themselves, so their
    // callers must not hold it.
    std::mutex journalMutex;
    // Grows with each recorded request and is never trimmed while the service lives.
    std::vector<JournalEntry> journal;
};

bool Service::Impl::isServiceHost(const QString &host) const
{
    return host == config.serviceHost || host.endsWith(u'.' + config.serviceHost);
}

// Runs on a worker thread, possibly alongside other calls. Each branch records the request once,
// then prepares the answer; the log line is written at the end, before httplib sends the body of
// an answer that comes from a content provider.
void Service::Impl::handle(const httplib::Request &req, httplib::Response &res)
{
    JournalEntry entry;
    entry.method = fromStd(req.method);
    entry.host = hostName(req.get_header_value("Host"));
    entry.path = fromStd(req.path);
    entry.authorization = req.has_header("Authorization");
    // Through the header map: get_header_value's arguments differ between
    // cpp-httplib releases (0.11 takes an index second, 0.18 a default value).
    QStringList cookies;
    const auto [cookieBegin, cookieEnd] = req.headers.equal_range("Cookie");
    for (auto it = cookieBegin; it != cookieEnd; ++it)
        cookies << fromStd(it->second);
    // Several Cookie headers become one in the usual form, which visitsIn() can split at the
    // semicolons.
    entry.cookie = cookies.join(QStringLiteral("; "));
    entry.signature = QStringLiteral("none");
    entry.referer = fromStd(req.get_header_value("Referer"));
    // The path is already percent-decoded, so a "%0A" in the address is a real line break by now.
    // Built before the try block so that the error message can use it too.
    const QString logLine = printable(QStringLiteral("%1 %2 %3").arg(entry.method, entry.host, entry.path));

    res.status = 200; // httplib fills it in only after this handler, too late for the log
    try {
        const bool readOnly = req.method == "GET" || req.method == "HEAD";
        // Both built-in endpoints only read, so other methods are refused, but not before they are
        // in the journal. Other paths take any method.
        if (!readOnly && (entry.path == kJournalPath || entry.path == config.keyPath)) {
            record(entry);
            res.status = 405;
            res.set_header("Allow", "GET, HEAD");
            res.set_content("method not allowed\n", "text/plain; charset=utf-8");
        } else if (entry.path == kJournalPath) {
            // Taken before this request is added, so a fetch never lists itself.
            const QByteArray json = journalJson();
            record(entry);
            res.set_content(json.constData(), size_t(json.size()), "application/json");
        } else if (entry.path == config.keyPath) {
            record(entry);
            keyPart(req, res);
        } else {
            // page() records the entry itself, because the result of the signature check has to be
            // in it.
            page(req, res, entry);
        }
    } catch (const std::exception &e) {
        // The client gets a fixed text and the details go to stderr only. Content providers run
        // after this method has returned, so what they throw doesn't arrive here.
        res.status = 500;
        res.set_content("internal error\n", "text/plain; charset=utf-8");
        std::fprintf(stderr, "%s: %s\n", qPrintable(logLine), e.what());
    }
    const QByteArray line = (logLine + QStringLiteral(" -> %1\n").arg(res.status)).toUtf8();
    // Written with a single call, so lines from parallel workers don't get mixed up.
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

// Builds the JSON answer with the key part, converted to the configured charset. Intermediate
// texts are wiped as soon as the next form exists; wiping the returned bytes is up to the caller.
QByteArray Service::Impl::keyPartBody() const
{
    QString sk = QString::fromUtf8(config.secrets.serverKeyPart.bytes());
    QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("sk"), sk}}).toJson(QJsonDocument::Compact);
    wipe(sk);
    if (config.keyCharset.isEmpty())
        return json;
    // A name that fixes the byte order, such as "UTF-16LE", is a different encoding value and gets
    // no mark.
    const auto encoding = QStringConverter::encodingForName(config.keyCharset.toLatin1().constData());
    // Plain UTF-16/UTF-32 leave the byte order open, so say it with a BOM.
    const bool needsBom = encoding == QStringConverter::Utf16 || encoding == QStringConverter::Utf32;
    QStringEncoder encoder(config.keyCharset.toLatin1().constData(),
                           needsBom ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    QString text = QString::fromUtf8(json);
    wipe(json);
    // The encoder returns a lazy object that refers to its input. Naming the type QByteArray makes
    // the conversion happen here; with auto it would happen only after the text has been wiped.
    QByteArray encoded = encoder(text);
    wipe(text);
    return encoded;
}

// The configured behaviours exclude one another in a fixed order: redirect, authorization check,
// delay, then a fixed body, a fixed status, a cut-off answer, a trickled one, and finally the
// plain key part.
void Service::Impl::keyPart(const httplib::Request &req, httplib::Response &res) const
{
    // Before the check, so a test can see where a client sends its
    // Authorization header after a redirect.
    if (!config.keyRedirect.isEmpty()) {
        res.status = 302;
        res.set_header("Location", config.keyRedirect.toStdString());
        res.set_content("redirected\n", "text/plain; charset=utf-8");
        return;
    }
    const std::string given = req.get_header_value("Authorization");
    // An absent header reads as empty text, hence the separate test for it. The comparison takes
    // the same time wherever the values differ, so its duration doesn't tell how much of a guess
    // was right.
    if (!req.has_header("Authorization") ||
        !crypto::constantTimeEquals(QByteArrayView(given.data(), qsizetype(given.size())),
                                    config.secrets.authorization.bytes())) {
        res.status = 401;
        res.set_content("unauthorized\n", "text/plain; charset=utf-8");
        return;
    }
    // After the check, so a refused request is answered without the delay.
    if (config.keyDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(config.keyDelayMs));

    std::string contentType = "application/json";
    // The label also goes on a body from --key-body-file, whose bytes are sent unconverted, so the
    // two can be made to disagree.
    if (!config.keyCharset.isEmpty())
        contentType += "; charset=" + config.keyCharset.toStdString();
    res.status = config.keyStatus.value_or(200);
    // Goes together with a fixed status: given both options, the file's content is sent under that
    // status.
    if (config.keyBody) {
        res.set_content(config.keyBody->constData(), size_t(config.keyBody->size()), contentType);
    } else if (config.keyStatus) {
        res.set_content(QStringLiteral("key part endpoint answers %1\n").arg(res.status).toStdString(),
                        "text/plain; charset=utf-8");
    } else if (config.keyResetAfter) {
        // Promise the whole answer, send only its start, then hang up.
        QByteArray body = keyPartBody();
        // At least one byte is always held back, so the answer can't be complete: for a body of 20
        // bytes, a setting of 64 sends 19 and a setting of 5 sends 5.
        const qint64 cut = std::min<qint64>(*config.keyResetAfter, body.size() - 1);
        // The provider runs after this method has returned and body has been wiped, so it needs
        // its own copy of the part to send.
        const std::string start(body.constData(), size_t(cut));
        const auto size = size_t(body.size());
        wipe(body);
        // The full size becomes the announced length. Returning false makes httplib give up on the
        // answer and close the connection, leaving the client short of what it was promised.
        res.set_content_provider(size, contentType,
                                 [start](size_t offset, size_t, httplib::DataSink &sink) {
                                     if (offset == 0 && !start.empty())
                                         sink.write(start.data(), start.size());
                                     return false;
                                 });
    } else if (config.keyTrickleMs > 0) {
        // The whole answer, one byte per interval: never silent for long, never done.
        QByteArray body = keyPartBody();
        // Shared with the provider, which httplib goes on calling long after this method has
        // ended.
        auto bytes = std::make_shared<Secret>(QByteArrayView(body));
        wipe(body);
        const auto interval = std::chrono::milliseconds(config.keyTrickleMs);
        res.set_content_provider(bytes->size(), contentType,
                                 [bytes, interval](size_t offset, size_t, httplib::DataSink &sink) {
                                     // Waits before each byte, the first included: 20 bytes at 500
                                     // ms take 10 seconds.
                                     std::this_thread::sleep_for(interval);
                                     // False once the client has gone, which ends the answer.
                                     return sink.write(bytes->view().data() + offset, 1);
                                 });
    } else {
        QByteArray body = keyPartBody();
        // httplib copies the bytes into the response, so wiping body afterwards leaves the answer
        // intact.
        res.set_content(body.constData(), size_t(body.size()), contentType);
        wipe(body);
    }
}

// Works in stages whose order matters: check the signature, record, refuse, count the visit,
// answer posted forms, then the special path prefixes, and last the site's files or a generated
// page. A request that must be signed and isn't gets no further than the refusal, whatever its
// path.
void Service::Impl::page(const httplib::Request &req, httplib::Response &res, JournalEntry &entry)
{
    const QList<QueryItem> query = addressQuery(req);
    const QByteArray action = queryValue(query, "action");
    const bool servicePage = isServiceHost(entry.host);
    // Only these exact values are exempt, so "Login" still needs a signature; if "action" is
    // repeated, the first one decides. On other hosts nothing has to be signed.
    const bool mustBeSigned = servicePage && action != "login" && action != "logout";
    const bool carriesSignature = hasQueryItem(query, "token") || hasQueryItem(query, "timestamp");
    // Covers each method other than GET and HEAD, so a PUT or DELETE is treated as posted too.
    const bool posted = req.method != "GET" && req.method != "HEAD";
    if (posted) {
        entry.form = formOf(req);
        entry.bodyBytes = qint64(req.body.size());
    }

    // Pages that need no signature are still checked when they carry one, so
    // the journal shows where the app sent tokens.
    TokenCheck check;
    if (mustBeSigned || carriesSignature) {
        // The verifier gets the window in milliseconds: 300 seconds are passed as 300,000.
        check = verifyToken(query, sessionKey.bytes(), QDateTime::currentMSecsSinceEpoch(),
                            config.windowSeconds * 1000);
        entry.signature = check.ok ? QStringLiteral("valid") : QStringLiteral("invalid: ") + check.reason;
    }
    // Before any answer is prepared, so refused requests are listed too and a client that has its
    // answer finds the request in the journal.
    record(entry);

    // mustBeSigned implies that the check above has run. A page that needs no signature is served
    // even when the one it carries is invalid; only the journal tells.
    if (mustBeSigned && !check.ok) {
        setHtml(res, 401,
                htmlPage(QStringLiteral("Request refused"),
                         QStringLiteral("<p>This page needs a valid Lumivane signature. Reason: %1.</p>\n")
                             .arg(check.reason.toHtmlEscaped())));
        return;
    }
    qint64 visits = 0;
    // Only pages that had to be signed are counted, and the cookie lasts one day. The count lives
    // in the browser alone, so the first visit gives 0 + 1.
    if (mustBeSigned) {
        visits = visitsIn(entry.cookie) + 1;
        res.set_header("Set-Cookie",
                       QStringLiteral("%1=%2; Path=/; Max-Age=86400").arg(kVisitsCookie).arg(visits).toStdString());
    }
    // A form whose field "answer" names a redirect is answered as post/redirect/get
    // does: back to the address it was posted to, or with "to=other" to that
    // address with "done=1" added.
    const int answer = formValue(entry.form, QStringLiteral("answer")).toInt();
    if (posted && (answer == 301 || answer == 302 || answer == 303 || answer == 307 || answer == 308)) {
        // The new address carries no signature, so a page that must be signed refuses the
        // follow-up request unless the client signs it afresh.
        QByteArray to = unsignedTarget(req.target);
        // "/f" becomes "/f?done=1", and "/f?a=1" becomes "/f?a=1&done=1".
        if (formValue(entry.form, QStringLiteral("to")) == QLatin1String("other"))
            to += to.contains('?') ? "&done=1" : "?done=1";
        // hostName() has dropped the port from entry.host, so it is read from the header again,
        // with 80 when none is named.
        const int port = QUrl(QStringLiteral("http://") + fromStd(req.get_header_value("Host"))).port(80);
        // The choice decides what the client does next: after 303 it fetches the address with GET,
        // after 307 or 308 it sends the same method and body again.
        res.status = answer;
        // The address goes in last, because chained arg() calls would take percent escapes in it
        // for further places to fill.
        res.set_header("Location", QStringLiteral("%1://%2:%3%4")
                                       .arg(config.tlsCertificate.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"))
                                       .arg(entry.host)
                                       .arg(port)
                                       .arg(QString::fromLatin1(to))
                                       .toStdString());
        res.set_content("see other\n", "text/plain; charset=utf-8");
        return;
    }
    // Ends here for posted requests, so the path prefixes and site files below are reached by GET
    // and HEAD only.
    if (posted) {
        setHtml(res, 200,
                htmlPage(QStringLiteral("Received"),
                         QStringLiteral("<p id=\"received\">%1 %2: %3 fields</p>\n")
                             .arg(entry.method.toHtmlEscaped(), entry.path.toHtmlEscaped())
                             .arg(entry.form.size())));
        return;
    }
    // Files under /announced/<bytes>/<name> announce that length and are offered
    // for saving, but send a first 64 KiB and then 1 KiB every 100 ms: a download
    // that runs until the client gives up, whatever size it announces.
    if (entry.path.startsWith(QLatin1String("/announced/"))) {
        bool numeric = false;
        // Splitting "/announced/5000/file.bin" at the slashes gives an empty section 0,
        // "announced", "5000" and "file.bin"; the name takes everything from section 3 on.
        const qint64 length = entry.path.section(u'/', 2, 2).toLongLong(&numeric);
        const QString name = entry.path.section(u'/', 3);
        // A quote would end the file name early in the header below, and a slash means there are
        // more sections than the pattern has.
        if (!numeric || length <= 0 || name.isEmpty() || name.contains(u'/') || name.contains(u'"')) {
            setHtml(res, 404, htmlPage(QStringLiteral("Not Found"), {}));
            return;
        }
        res.set_header("Content-Disposition", QStringLiteral("attachment; filename=\"%1\"").arg(name).toStdString());
        res.set_content_provider(size_t(length), "application/octet-stream",
                                 [](size_t offset, size_t left, httplib::DataSink &sink) {
                                     if (offset > 0)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                     // Never more than what is left of the announced length. For
                                     // 70,000 bytes the pieces are 65,536, four times 1,024 and a
                                     // last 368, with five pauses making half a second.
                                     const std::string piece(std::min<size_t>(left, offset == 0 ? 64 * 1024 : 1024), 'x');
                                     // False once the client has gone, which ends the answer.
                                     return sink.write(piece.data(), piece.size());
                                 });
        return;
    }
    // Pages under /unavailable/ fail with no body at all, so browsers show their own error page.
    if (entry.path.startsWith(QLatin1String("/unavailable/"))) {
        res.status = 502;
        return;
    }
    // Pages under /moved/<host>/ send the browser on to that page of <host> (same port).
    if (entry.path.startsWith(QLatin1String("/moved/"))) {
        // "/moved/" is 7 characters long; "/moved/b.test/x/y" leaves "b.test/x/y", which leads to
        // "/x/y" on b.test. The query is not carried over.
        const QString rest = entry.path.mid(7);
        const int port = QUrl(QStringLiteral("http://") + fromStd(req.get_header_value("Host"))).port(80);
        res.status = 302;
        res.set_header("Location", QStringLiteral("http://%1:%2/%3").arg(rest.section(u'/', 0, 0)).arg(port)
                                       .arg(rest.section(u'/', 1)).toStdString());
        res.set_content("moved\n", "text/plain; charset=utf-8");
        return;
    }
    // Pages under /from-page/ answer only requests sent from one of this host's
    // own pages, as servers that check where a request comes from do.
    if (entry.path.startsWith(QLatin1String("/from-page/")) && QUrl(entry.referer).host() != entry.host) {
        // A request that names its host but sends no Referer ends here as well, as an empty
        // address has an empty host.
        setHtml(res, 403, htmlPage(QStringLiteral("Forbidden"), QStringLiteral("<p>Blocking request from unknown origin</p>\n")));
        return;
    }
    // Pages under /slow/<ms>/ are the site's page after them, answered that many
    // milliseconds late (at most 10 s): a navigation that stays under way.
    QString sitePath = entry.path;
    if (entry.path.startsWith(QLatin1String("/slow/"))) {
        bool numeric = false;
        const int delayMs = entry.path.section(u'/', 2, 2).toInt(&numeric);
        // "/slow/250/a.html" waits 250 ms and then serves "/a.html". A number outside the range,
        // or no number, means no wait, but the prefix is still removed.
        if (numeric && delayMs > 0 && delayMs <= 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        sitePath = u'/' + entry.path.section(u'/', 3);
    }
    // With a site directory, the remaining paths are either one of its files or a 404; the
    // generated page below appears only without one.
    if (!siteRoot.isEmpty()) {
        if (!serveSiteFile(sitePath, res))
            setHtml(res, 404, htmlPage(QStringLiteral("Not Found"), {}));
        return;
    }

    bool numeric = false;
    // Counted in milliseconds since 1970, so 0 shows as 1970-01-01T00:00:00.000Z. A missing item
    // is empty text, fails to parse and shows as "none".
    const qint64 stamp = QString::fromLatin1(queryValue(query, "timestamp")).toLongLong(&numeric);
    const QString when = numeric ? QDateTime::fromMSecsSinceEpoch(stamp, QTimeZone::utc()).toString(Qt::ISODateWithMs)
                                 : QStringLiteral("none");
    // All three values go in with one call, so a "%2" in the requested path is shown as it is.
    QString body = QStringLiteral("<p>Path: <code>%1</code></p>\n<p>Host: <code>%2</code></p>\n"
                                  "<p>Timestamp (UTC): <code>%3</code></p>\n")
                       .arg(entry.path.toHtmlEscaped(), entry.host.toHtmlEscaped(), when);
    if (visits > 0)
        body += QStringLiteral("<p>Visits: %1</p>\n").arg(visits);
    body += QStringLiteral("<ul>\n<li><a href=\"/\">Home</a></li>\n<li><a href=\"/second\">Second page</a></li>\n"
                           "<li><a href=\"/?action=login\">Log in</a></li>\n"
                           "<li><a href=\"/?action=logout\">Log out</a></li>\n</ul>\n");
    // The heading tells whether a signature was required, not whether one was sent: a login page
    // with a valid token is still headed "Page".
    setHtml(res, 200, htmlPage(mustBeSigned ? QStringLiteral("Signed request accepted") : QStringLiteral("Page"), body));
}

// Returns false without touching the response, so the caller can answer 404 for any failure alike.
bool Service::Impl::serveSiteFile(const QString &urlPath, httplib::Response &res) const
{
    // The path is already percent-decoded, so "%2e%2e" shows up as "..".
    if (urlPath.contains(QChar(0)) || urlPath.split(u'/').contains(QStringLiteral("..")))
        return false;
    // urlPath brings its own leading slash. A directory stands for its index page, so "/docs" is
    // looked up as "/docs/index.html".
    QFileInfo info(siteRoot + urlPath);
    if (info.isDir())
        info = QFileInfo(info.filePath() + QStringLiteral("/index.html"));
    // Canonical paths resolve symbolic links, which could point anywhere.
    const QString canonical = info.canonicalFilePath();
    // The canonical path is empty when the file doesn't exist. The slash after siteRoot matters:
    // without it, a link from "/srv/site" into "/srv/site2" would pass the prefix test.
    if (canonical.isEmpty() || !canonical.startsWith(siteRoot + u'/') || !QFileInfo(canonical).isFile())
        return false;
    QFile file(canonical);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    res.status = 200;
    // The type follows the resolved file rather than the address, so "/docs" gets the type of its
    // index.html.
    res.set_content(bytes.constData(), size_t(bytes.size()), contentTypeFor(canonical).toStdString());
    // Pages under /no-store/ are never kept: going back to one asks the service again.
    if (urlPath.startsWith(QLatin1String("/no-store/")))
        res.set_header("Cache-Control", "no-store");
    // Files under /download/ are offered for saving rather than shown.
    if (urlPath.startsWith(QLatin1String("/download/")))
        res.set_header("Content-Disposition",
                       QStringLiteral("attachment; filename=\"%1\"").arg(QFileInfo(canonical).fileName()).toStdString());
    return true;
}

// Takes its own copy, because page() goes on reading the entry after recording it.
void Service::Impl::record(JournalEntry entry)
{
    const std::lock_guard lock(journalMutex);
    journal.push_back(std::move(entry));
}

// The lock is held until the text is complete, so the result is one consistent state and other
// requests wait to be recorded meanwhile. Entries appear in the order they were recorded.
QByteArray Service::Impl::journalJson()
{
    QJsonArray array;
    const std::lock_guard lock(journalMutex);
    for (const JournalEntry &e : journal) {
        array.append(QJsonObject{
            {QStringLiteral("method"), e.method},
            {QStringLiteral("host"), e.host},
            {QStringLiteral("path"), e.path},
            {QStringLiteral("authorization"), e.authorization},
            {QStringLiteral("cookie"), e.cookie},
            {QStringLiteral("signature"), e.signature},
            {QStringLiteral("referer"), e.referer},
            {QStringLiteral("form"), e.form},
            {QStringLiteral("bodyBytes"), e.bodyBytes},
        });
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

Service::Service(ServiceConfig config) : d(std::make_unique<Impl>(std::move(config))) {}

// Defined here because deleting Impl needs its full definition, which only this file has.
Service::~Service() = default;

// Returns the port actually in use, or a negative number on failure. Port 0 lets the system pick
// one.
int Service::bind(int port)
{
    if (port == 0)
        return d->server->bind_to_any_port("127.0.0.1");
    return d->server->bind_to_port("127.0.0.1", port) ? port : -1;
}

// Blocks until stop() is called or listening fails, and returns false in the second case. Needs a
// successful bind() first.
bool Service::run()
{
    return d->server->listen_after_bind();
}

// Becomes true only once run() has started serving, so a caller that wants to stop the server
// early has to wait for it.
bool Service::isRunning() const
{
    return d->server->is_running();
}

// Meant for a thread other than the one blocked in run(), which returns as a result.
void Service::stop()
{
    d->server->stop();
}

} // namespace lumivane::refservice
