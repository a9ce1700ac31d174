#pragma once

#include "browser/page_context.h"

#include <QSet>
#include <QWebEngineUrlRequestInterceptor>
#include <functional>

namespace lumivane {

class PageProvenance;

// Where the engine names who started a request: every page and frame request
// (and each redirect) passes here before it leaves. The page's record decides
// who asked; service pages are signed only for the application and the
// service's own pages. The engine turns a change of address into a 307, which
// keeps the method and the body and adds no history entry.
class SigningInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    SigningInterceptor(const PageContext &context, PageProvenance &record, QObject *parent = nullptr);

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

    // What the page's main frame shows now.
    std::function<QUrl()> mainFrameShows;
    // A request that must not go ahead is sent on to this address, which the
    // page then cancels: a blocked request would replace the page with an error page.
    std::function<void(const QUrl &dropTarget)> onDrop;
    // An address the record let go to the desktop.
    std::function<void(const QUrl &url)> onLaunch;
    // Told of each main-frame request as it leaves, with its method.
    std::function<void(const QUrl &url, const QByteArray &method)> onMainFrameRequest;

private:
    void drop(QWebEngineUrlRequestInfo &info, const QUrl &url);

    const PageContext &m_context;
    PageProvenance &m_record;
    // Origins already named in a "not signed" line: one line per origin is enough.
    QSet<QString> m_unsignedInitiators;
};

} // namespace lumivane
