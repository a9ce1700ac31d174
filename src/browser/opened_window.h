#pragma once

#include <QWebEnginePage>
#include <functional>

class QWebEngineProfile;

namespace lumivane {

// A window a page opened without window features whose address comes later
// (window.open('') the script fills in or sends somewhere), or one beyond the
// second windows' limit. The window that asked shows such a page itself, so
// this page stands in for the new window, never shown, until its first real
// address is known; then it hands that navigation, with the initiator the
// engine gives its request, to the page that opened it and goes away. The
// script's window object works until then (its location, document.write, close()).
class OpenedWindow : public QWebEnginePage {
    Q_OBJECT
public:
    using Handover = std::function<void(const QUrl &url, const QUrl &initiator)>;

    OpenedWindow(QWebEngineProfile *profile, Handover handover, QObject *parent = nullptr);
    ~OpenedWindow() override;

    // To be called right after QWebEngineNewWindowRequest::openIn: adopting the
    // engine's new page drops the request interceptor set before it.
    void adopted();

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int, const QString &) override {}

private:
    class Catcher;
    void handOver(const QUrl &url, const QUrl &initiator);

    Catcher *m_catcher;
    Handover m_handover;
    bool m_handedOver = false;
};

} // namespace lumivane
