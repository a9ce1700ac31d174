#pragma once

#include "browser/page_context.h"

#include <QWebEngineUrlRequestInterceptor>
#include <functional>

namespace lumivane {

// Gives every page request to the service a fresh signature before it leaves:
// form posts, history moves, reloads and frames, which only the engine can
// send as they are. The engine turns the change of address into a 307, which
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
    // Told of each main-frame request as it leaves, with its method.
    std::function<void(const QUrl &url, const QByteArray &method)> onMainFrameRequest;

private:
    const PageContext &m_context;
};

} // namespace lumivane
