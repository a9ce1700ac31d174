#pragma once

#include <QString>

class QWebEngineLoadingInfo;
class QWebEnginePage;

namespace lumivane {

// Why a page could not be shown, in words a user (and a help desk) can act on.
struct ErrorPageText {
    enum class Kind { Certificate, Refused, Unreachable, NotFound, ServiceAnswer, Other };
    Kind kind = Kind::Other;
    QString heading;
    QString reason;
    // Certificates are never clicked past: the administrator fixes them.
    QString advice;
};

// The words for a failed load of a page on `host`: `domain` is the engine's
// QWebEngineLoadingInfo::ErrorDomain, `code` its error code (a network error
// number, or the HTTP status).
ErrorPageText errorPageText(const QString &host, int domain, int code);

// Replaces the engine's error document (it prints the whole signed address)
// with the host, the reason and a Reload button. The address that failed
// stays out of the document: only the button's handler, in the
// application's script world, knows it. (With the engine's error pages
// turned off, a failed load commits no document at all and the window keeps
// showing the page before.)
// `certificateCode`, when not 0, is the network error that names what our own
// certificate check found, in place of the engine's.
void showErrorPage(QWebEnginePage *page, const QWebEngineLoadingInfo &info, int certificateCode = 0);

} // namespace lumivane
