/*
 * Turns the outcome of a page load into one line of text, or an empty string when there is nothing
 * to report. HTTP statuses from 400 up are handled first and worded by reasonPhrase; other
 * failures name the request, the error domain through domainName, the code and the engine's own
 * text.
 */
#include "browser/load_reports.h"

#include <QHash>
#include <QMetaEnum>
#include <QWebEngineLoadingInfo>

namespace lumivane {
namespace {

QString domainName(QWebEngineLoadingInfo::ErrorDomain domain)
{
    // valueToKey gives null for a value the enum does not declare, hence the fallback name.
    const char *name = QMetaEnum::fromType<QWebEngineLoadingInfo::ErrorDomain>().valueToKey(domain);
    return name ? QString::fromLatin1(name) : QStringLiteral("UnknownErrorDomain");
}

// The engine reports the status code but not the server's reason phrase, so
// the standard phrase for the code stands in for it.
QString reasonPhrase(int status)
{
    static const QHash<int, const char *> phrases{
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Content Too Large"}, {414, "URI Too Long"},
        {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
        {421, "Misdirected Request"}, {422, "Unprocessable Content"}, {425, "Too Early"}, {426, "Upgrade Required"},
        {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
        {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"}};
    // A status outside the table, such as 418, reads "HTTP status 418".
    const auto it = phrases.constFind(status);
    return it != phrases.constEnd() ? QString::fromLatin1(*it) : QStringLiteral("HTTP status %1").arg(status);
}

} // namespace

QString loadProblemLine(const QWebEngineLoadingInfo &info, const QByteArray &method)
{
    const QString address = info.url().toString(QUrl::FullyEncoded);
    // An error status can arrive with a page that loads well, so success and failure both give a
    // line. Started and stopped loads give none, which keeps one load from being reported at its
    // start too.
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain && info.errorCode() >= 400) {
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus
            || info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
            return QStringLiteral("HTTP error on ") + address + QStringLiteral(": ") + reasonPhrase(info.errorCode());
        return {};
    }
    // A load stopped for another one (the window's signed load of a server's
    // redirect) can be reported failed without any error: nothing failed.
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus || info.errorDomain() == QWebEngineLoadingInfo::NoErrorDomain)
        return {};
    // The two-string arg call fills both places at once, so percent escapes in the address, such
    // as %20, are not taken for placeholders.
    const QString request = QStringLiteral("%1 %2 (main frame)").arg(QString::fromLatin1(method), address);
    const QString error =
        QStringLiteral("%1 %2: %3").arg(domainName(info.errorDomain())).arg(info.errorCode()).arg(info.errorString());
    // Joined with + for the same reason: the address and the error text may contain percent signs.
    return QStringLiteral("Failed to load ") + address + QStringLiteral(": ") + request + QStringLiteral(" (Error code: ")
        + error + QStringLiteral(")");
}

} // namespace lumivane
