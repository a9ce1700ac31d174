#include "browser/opened_window.h"

#include "core/diagnostic_log.h"

#include <QTimer>
#include <QWebEngineUrlRequestInterceptor>

namespace lumivane {
namespace {

// A window that never gets an address is forgotten after this long.
constexpr int kEmptyWindowLifetimeMs = 5 * 60 * 1000;

} // namespace

class OpenedWindow::Catcher : public QWebEngineUrlRequestInterceptor {
public:
    explicit Catcher(OpenedWindow *window) : QWebEngineUrlRequestInterceptor(window), m_window(window) {}

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        // Nothing of this page ever reaches the network: its first page request
        // is handed over, anything a written document asks for is dropped.
        info.block(true);
        if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
            return;
        if (info.requestMethod() != QByteArrayLiteral("GET")) {
            DiagnosticLog::write(QStringLiteral("Refused a form sent to a new window: ")
                                 + info.requestUrl().toString(QUrl::FullyEncoded));
            return;
        }
        m_window->handOver(info.requestUrl(), info.initiator());
    }

private:
    OpenedWindow *m_window;
};

OpenedWindow::OpenedWindow(QWebEngineProfile *profile, Handover handover, QObject *parent)
    : QWebEnginePage(profile, parent), m_catcher(new Catcher(this)), m_handover(std::move(handover))
{
    setUrlRequestInterceptor(m_catcher);
    connect(this, &QWebEnginePage::windowCloseRequested, this, &QObject::deleteLater);
    QTimer::singleShot(kEmptyWindowLifetimeMs, this, &QObject::deleteLater);
}

OpenedWindow::~OpenedWindow()
{
    setUrlRequestInterceptor(nullptr);
}

void OpenedWindow::adopted()
{
    setUrlRequestInterceptor(m_catcher);
}

bool OpenedWindow::acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame)
{
    // The empty document a script writes into makes no request; anything else
    // goes on to the catcher, where the engine tells who started it.
    return isMainFrame && !m_handedOver && !url.isEmpty();
}

void OpenedWindow::handOver(const QUrl &url, const QUrl &initiator)
{
    if (m_handedOver)
        return;
    m_handedOver = true;
    // The engine is inside its request callback: act once it has returned.
    QTimer::singleShot(0, this, [this, url, initiator] {
        if (m_handover)
            m_handover(url, initiator);
        deleteLater();
    });
}

} // namespace lumivane
