#pragma once

#include "browser/page_context.h"

#include <QSet>
#include <QWebEngineUrlRequestInterceptor>
#include <functional>

namespace lumivane {

// Gives page requests to the service a fresh signature before they leave, but
// only for the service's own pages: requests the application started, or
// whose initiator (the origin of the document that started them) speaks for
// the service. Every navigation goes this way, since only here does the engine
// say who started it. The engine turns the change of address into a 307, which
// keeps the method and the body and adds no history entry.
class SigningInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    explicit SigningInterceptor(const PageContext &context, QObject *parent = nullptr);

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

    // Asked for each main-frame request with the origin of the page that started it.
    std::function<bool(const QUrl &initiator)> mayMoveWindow;
    // A refused window move is sent on to this address, which the page then cancels:
    // a blocked request would replace the page with an error page.
    std::function<void(const QUrl &dropTarget)> onWindowMoveRefused;
    // Whether the application itself started this main-frame request, which has no initiator.
    std::function<bool(const QUrl &url)> isAppStarted;
    // What the page's main frame shows now.
    std::function<QUrl()> mainFrameShows;
    // Whether the latest main-frame request spoke for the service (its redirects keep its initiator).
    bool mainFrameSpeaksForService() const { return m_mainFrameSpeaks; }
    // Whether this request is a server's redirect of one already under way: the
    // engine cannot be sent elsewhere again then (the load fails), so it goes on as it is.
    std::function<bool(const QUrl &url)> isServerRedirect;
    // Told of each address a request was sent on to, signed.
    std::function<void(const QUrl &signedUrl)> onSigned;
    // Told of each page and frame request (and each of its redirects) with its initiator.
    std::function<void(const QUrl &url, const QUrl &initiator)> onFrameRequest;
    // Told of each main-frame request as it leaves, with its method.
    std::function<void(const QUrl &url, const QByteArray &method)> onMainFrameRequest;

private:
    const PageContext &m_context;
    // Origins already named in a "not signed" line: one line per origin is enough.
    QSet<QString> m_unsignedInitiators;
    bool m_mainFrameSpeaks = false;
};

} // namespace lumivane
