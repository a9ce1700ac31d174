#include "desktop/permissions/page_permissions.h"

#include "core/diagnostic_log.h"
#include "core/error.h"
#include "desktop/permissions/permission_prompt.h"
#include "policy/permission_store.h"

#include <QDialog>
#include <QTimer>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace lumivane {
namespace {

QString originText(const QUrl &origin)
{
    return origin.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment
                           | QUrl::StripTrailingSlash);
}

} // namespace

PagePermissions::PagePermissions(QWebEnginePage *page, const ServiceDomains &domains, PermissionStore *store)
    : QObject(page), m_page(page), m_domains(domains), m_store(store)
{
    // Reading needs JavascriptCanPaste as well, which stays off.
    m_page->settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    connect(m_page, &QWebEnginePage::featurePermissionRequested, this, &PagePermissions::onFeatureRequested);
    connect(m_page, &QWebEnginePage::urlChanged, this, &PagePermissions::onUrlChanged);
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

void PagePermissions::onFeatureRequested(const QUrl &securityOrigin, QWebEnginePage::Feature feature)
{
    const QString origin = originText(securityOrigin);
    const QString capability = capabilityName(feature);
    if (!isServiceAddress(securityOrigin, m_domains)) {
        DiagnosticLog::write(QStringLiteral("Refused %1 to %2: not a page of the service").arg(capability, origin));
        answer(securityOrigin, feature, false);
        return;
    }
    if (m_store) {
        if (const std::optional<bool> remembered = m_store->answer(origin, capability)) {
            answer(securityOrigin, feature, *remembered);
            return;
        }
    }
    const QString key = origin + QLatin1Char(' ') + capability;
    if (m_prompts.value(key))
        return;
    QWidget *parent = QWebEngineView::forPage(m_page);
    m_prompts.insert(key, askPermission(parent ? parent->window() : nullptr, origin, feature,
                                        [self = QPointer<PagePermissions>(this), securityOrigin, origin, capability,
                                         feature](PermissionAnswer reply) {
                                            if (!self)
                                                return;
                                            if (reply.chosen && self->m_store) {
                                                try {
                                                    self->m_store->remember(origin, capability, reply.allowed);
                                                } catch (const Error &error) {
                                                    DiagnosticLog::warning(error.message());
                                                }
                                            }
                                            self->answer(securityOrigin, feature, reply.allowed);
                                        }));
}

void PagePermissions::answer(const QUrl &securityOrigin, QWebEnginePage::Feature feature, bool allowed)
{
    DiagnosticLog::write(QStringLiteral("Permission %1 for %2: %3")
                             .arg(capabilityName(feature), originText(securityOrigin),
                                  allowed ? QStringLiteral("allowed") : QStringLiteral("denied")));
    // The engine may still be inside the request when it is asked: answer once it has returned.
    QTimer::singleShot(0, this, [this, securityOrigin, feature, allowed] {
        m_page->setFeaturePermission(securityOrigin, feature,
                                     allowed ? QWebEnginePage::PermissionGrantedByUser : QWebEnginePage::PermissionDeniedByUser);
    });
}

void preparePagePermissions(QWebEnginePage *page, const PageContext &context)
{
    new PagePermissions(page, context.domains, context.permissions);
}

} // namespace lumivane
