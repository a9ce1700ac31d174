/*
 * Turns a failed load into a short explanation and writes it into the document the engine shows.
 * errorPageText maps host, error domain and code to a kind and its wording, without touching the
 * page. showErrorPage chooses which code to explain, packs the words into a script and gives it to
 * fillWhenShown, which runs it again on a timer until it reports success, the attempts run out or
 * the page has another address.
 */
#include "browser/error_page.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineScript>

namespace lumivane {
namespace {

// Chromium's network error numbers (net/base/net_error_list.h) that the
// engine reports as the error code.
enum NetError {
    kTimedOut = -7,
    kConnectionClosed = -100,
    kConnectionReset = -101,
    kConnectionRefused = -102,
    kConnectionAborted = -103,
    kConnectionFailed = -104,
    kNameNotResolved = -105,
    kInternetDisconnected = -106,
    kAddressUnreachable = -109,
    kConnectionTimedOut = -118,
    kProxyConnectionFailed = -130,
    kNameResolutionFailed = -137,
    kCertCommonNameInvalid = -200,
    kCertDateInvalid = -201,
    kCertAuthorityInvalid = -202,
    // Lower end of the certificate range, which runs from -200 down to -299.
    kCertRangeLast = -299,
};

// Makes a JavaScript string literal by serializing a one-element array and cutting off its
// brackets: a"b becomes ["a\"b"], then "a\"b". Quotes, backslashes and line breaks in the text
// therefore cannot end the literal early.
QString quoted(const QString &text)
{
    const QString array = QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
    return array.mid(1, array.size() - 2);
}

// The engine may report a failed load before its error document is in
// place: the script waits for it, a few frames at a time.
constexpr int kAttempts = 60;
// Sixty runs with 50 ms between them give the document about three seconds to appear.
constexpr int kAttemptMs = 50;

void fillWhenShown(QWebEnginePage *page, const QUrl &failed, const QString &script, int attemptsLeft)
{
    QPointer<QWebEnginePage> alive(page);
    page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [=](const QVariant &filled) {
        // The page is tested first because it may be gone when the answer arrives. A changed
        // address means another navigation took over, and a further run could touch the wrong
        // document.
        if (!alive || filled.toBool() || attemptsLeft <= 1 || alive->url() != failed)
            return;
        // With the page as its context, the pending retry is dropped if the page is destroyed.
        QTimer::singleShot(kAttemptMs, alive, [=] {
            if (alive)
                fillWhenShown(alive, failed, script, attemptsLeft - 1);
        });
    });
}

} // namespace

ErrorPageText errorPageText(const QString &host, int domain, int code)
{
    using Kind = ErrorPageText::Kind;
    const QString heading = QStringLiteral("%1 cannot be shown").arg(host);
    // Every HTTP status returns from this block, so the switch below never sees one. A 404 or 410
    // becomes NotFound; a 503 becomes ServiceAnswer.
    if (domain == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
        if (code == 404 || code == 410)
            return {Kind::NotFound, heading, QStringLiteral("%1 has no such page (HTTP %2).").arg(host).arg(code), {}};
        return {Kind::ServiceAnswer, heading,
                QStringLiteral("%1 answered with an error (HTTP %2). Try again later.").arg(host).arg(code), {}};
    }
    const QString admin = QStringLiteral(
        "Ask your administrator: this computer refuses the connection until the certificate is fixed, "
        "and it cannot be skipped.");
    // Exact codes are matched before the domain is looked at, so -201 gets the wording about dates
    // whichever non-HTTP domain reported it.
    switch (code) {
    case kCertDateInvalid:
        return {Kind::Certificate, heading,
                QStringLiteral("The certificate of %1 has expired or is not valid yet.").arg(host), admin};
    case kCertCommonNameInvalid:
        return {Kind::Certificate, heading,
                QStringLiteral("The certificate %1 presented is made out for another name.").arg(host), admin};
    case kCertAuthorityInvalid:
        return {Kind::Certificate, heading,
                QStringLiteral("The certificate of %1 comes from an authority this computer does not trust.").arg(host),
                admin};
    case kConnectionRefused:
        return {Kind::Refused, heading,
                QStringLiteral("%1 refused the connection: the service is not running there or does not accept "
                               "connections now.")
                    .arg(host),
                {}};
    case kNameNotResolved:
    case kNameResolutionFailed:
        return {Kind::Unreachable, heading,
                QStringLiteral("The name %1 could not be found: check the network connection.").arg(host), {}};
    case kProxyConnectionFailed:
        return {Kind::Unreachable, heading,
                QStringLiteral("The proxy server that leads to %1 could not be reached.").arg(host), {}};
    case kTimedOut:
    case kConnectionClosed:
    case kConnectionReset:
    case kConnectionAborted:
    case kConnectionFailed:
    case kInternetDisconnected:
    case kAddressUnreachable:
    case kConnectionTimedOut:
        return {Kind::Unreachable, heading,
                QStringLiteral("%1 could not be reached: check the network connection.").arg(host), {}};
    default:
        break;
    }
    // Catches certificate problems without wording of their own. The codes are negative, so the
    // range reads backwards: -207 is at most -200 and at least -299, and counts even under another
    // domain.
    if (domain == QWebEngineLoadingInfo::CertificateErrorDomain || (code <= kCertCommonNameInvalid && code >= kCertRangeLast))
        return {Kind::Certificate, heading, QStringLiteral("The certificate of %1 is not acceptable.").arg(host), admin};
    return {Kind::Other, heading, QStringLiteral("The page could not be loaded (error %1).").arg(code), {}};
}

void showErrorPage(QWebEnginePage *page, const QWebEngineLoadingInfo &info, int certificateCode)
{
    // Pairing a nonzero certificateCode with the certificate domain makes even a code the switch
    // does not list end as a Certificate text.
    const ErrorPageText text = certificateCode != 0
        ? errorPageText(info.url().host(), QWebEngineLoadingInfo::CertificateErrorDomain, certificateCode)
        : errorPageText(info.url().host(), info.errorDomain(), info.errorCode());
    // Runs only on the engine's error document (replacing all of it, the
    // address it prints included), or on the empty document of an error
    // status without a body; a service page that answered an error status
    // with a page of its own keeps it.
    const QString script = QStringLiteral(
        "(function(failed,heading,reason,advice){"
        "var d=document;"
        "if(d.body&&d.body.id==='app-error')return false;"
        "if(location.protocol!=='chrome-error:'&&(d.querySelector('head *,body *')||(d.body&&d.body.textContent.trim())))"
        "return false;"
        "var r=d.documentElement;r.textContent='';r.appendChild(d.createElement('head'));"
        "var b=r.appendChild(d.createElement('body'));"
        "b.id='app-error';d.title=heading;"
        "b.style.cssText='font-family:sans-serif;margin:3em auto;max-width:36em;color:#222;';"
        "function add(tag,t,id){var e=d.createElement(tag);e.textContent=t;if(id)e.id=id;b.appendChild(e);return e;}"
        "add('h1',heading);add('p',reason,'error-reason');if(advice)add('p',advice,'error-advice');"
        "add('button','Reload','reload-button').addEventListener('click',function(){location.href=failed;});"
        "return true;})(%1,%2,%3,%4)")
                               .arg(quoted(info.url().toString(QUrl::FullyEncoded)), quoted(text.heading),
                                    quoted(text.reason), quoted(text.advice));
    // The address goes along so each retry can tell whether the page is still on this failure. The
    // script's four values were filled in by a single arg call, which does not rescan inserted
    // text, so a %20 in the address stays intact.
    fillWhenShown(page, info.url(), script, kAttempts);
}

} // namespace lumivane
