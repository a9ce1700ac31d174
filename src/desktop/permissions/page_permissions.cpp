#include "desktop/permissions/page_permissions.h"

#include "core/diagnostic_log.h"
#include "core/error.h"
#include "desktop/permissions/permission_prompt.h"
#include "policy/permission_store.h"

#include <QDialog>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace lumivane {
namespace {

QString originText(const QUrl &origin)
{
    return origin.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment
                           | QUrl::StripTrailingSlash);
}

// Gives getCurrentPosition and watchPosition a time limit when the page set
// none, so the engine's own timer answers the page (TIMEOUT) where no position
// ever comes. It must run in the page's world to reach its navigator.
QWebEngineScript locationTimeoutScript()
{
    QWebEngineScript script;
    script.setName(QStringLiteral("lumivane-location-timeout"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    script.setSourceCode(QStringLiteral(R"JS((function () {
  var geolocation = window.navigator && navigator.geolocation;
  if (!geolocation) return;
  var limit = %1;
  var limited = function (options) {
    var copy = {};
    if (options && typeof options === 'object') {
      copy.enableHighAccuracy = options.enableHighAccuracy;
      copy.maximumAge = options.maximumAge;
      copy.timeout = options.timeout;
    }
    if (copy.timeout === undefined || copy.timeout === Infinity) copy.timeout = limit;
    return copy;
  };
  ['getCurrentPosition', 'watchPosition'].forEach(function (name) {
    var original = geolocation[name];
    if (typeof original !== 'function') return;
    Object.defineProperty(Object.getPrototypeOf(geolocation), name, {
      configurable: true, writable: true,
      value: function (success, error, options) {
        return original.call(this, success, error, limited(options));
      }
    });
  });
})();)JS")
                               .arg(PagePermissions::kLocationTimeoutMs));
    return script;
}

} // namespace

PagePermissions::PagePermissions(QWebEnginePage *page, const ServiceDomains &domains, PermissionStore *store,
                                 const QString &appName)
    : QObject(page), m_page(page), m_domains(domains), m_store(store), m_appName(appName)
{
    // Reading needs JavascriptCanPaste as well, which stays off.
    m_page->settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    m_page->scripts().insert(locationTimeoutScript());
    onPermissionRequests(m_page, this, [this](const PermissionRequest &request) { onRequest(request); });
    connect(m_page, &QWebEnginePage::urlChanged, this, &PagePermissions::onUrlChanged);
    // Started only for another document of the main frame, never for a link within the page.
    connect(m_page, &QWebEnginePage::loadStarted, this, [this] { setCapture(false, false); });
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this, [this] { setCapture(false, false); });
}

void PagePermissions::setCapture(bool camera, bool microphone)
{
    if (camera == m_camera && microphone == m_microphone)
        return;
    m_camera = camera;
    m_microphone = microphone;
    emit captureChanged();
}

void PagePermissions::onUrlChanged(const QUrl &url)
{
    const bool service = isServiceAddress(url, m_domains);
    // Lets copy buttons write the clipboard (navigator.clipboard.writeText,
    // execCommand('copy')); other sites' frames need the page's leave as well.
    m_page->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, service);
    // Without it the engine refuses screen sharing before anybody is asked.
    m_page->settings()->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, service);
}

void PagePermissions::onRequest(const PermissionRequest &request)
{
    const QString origin = originText(request.origin);
    const QString capability = capabilityName(request.capability);
    if (!isServiceAddress(request.origin, m_domains)) {
        DiagnosticLog::write(QStringLiteral("Refused %1 to %2: not a page of the service").arg(capability, origin));
        answer(request, false);
        return;
    }
    // Qt 6.8 asks about the clipboard as one (reading included) and about the
    // installed fonts; neither is offered to pages.
    if (request.capability == Capability::Clipboard || request.capability == Capability::LocalFonts
        || request.capability == Capability::Unknown) {
        DiagnosticLog::write(QStringLiteral("Refused %1 to %2: not offered to pages").arg(capability, origin));
        answer(request, false);
        return;
    }
    if (m_store) {
        if (const std::optional<bool> remembered = m_store->answer(origin, capability)) {
            answer(request, *remembered);
            return;
        }
    }
    const QString key = origin + QLatin1Char(' ') + capability;
    if (m_prompts.value(key))
        return;
    QWidget *parent = QWebEngineView::forPage(m_page);
    m_prompts.insert(key, askPermission(parent ? parent->window() : nullptr, m_appName, origin, request.capability,
                                        [self = QPointer<PagePermissions>(this), request, origin,
                                         capability](PermissionAnswer reply) {
                                            if (!self)
                                                return;
                                            if (reply.chosen && self->m_store) {
                                                try {
                                                    self->m_store->remember(origin, capability, reply.allowed);
                                                } catch (const Error &error) {
                                                    DiagnosticLog::warning(error.message());
                                                }
                                            }
                                            self->answer(request, reply.allowed);
                                        }));
}

void PagePermissions::answer(const PermissionRequest &request, bool allowed)
{
    DiagnosticLog::write(QStringLiteral("Permission %1 for %2: %3")
                             .arg(capabilityName(request.capability), originText(request.origin),
                                  allowed ? QStringLiteral("allowed") : QStringLiteral("denied")));
    if (allowed && isMediaCapture(request.capability))
        setCapture(m_camera || request.capability != Capability::Microphone,
                   m_microphone || request.capability != Capability::Camera);
    // The engine may still be inside the request when it is asked: answer once it has returned.
    QTimer::singleShot(0, this, [answer = request.answer, allowed] { answer(allowed); });
}

void preparePagePermissions(QWebEnginePage *page, const PageContext &context)
{
    new PagePermissions(page, context.domains, context.permissions, context.appName);
}

} // namespace lumivane
