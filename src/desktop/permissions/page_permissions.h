#pragma once

#include "browser/page_context.h"
#include "desktop/permissions/engine_permission.h"
#include "policy/site_rules.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWebEnginePage>

class QDialog;

namespace lumivane {

class PermissionStore;

// Answers a page's requests for notifications, camera, microphone, location,
// screen sharing and mouse lock. Only the service's own pages are asked
// about: a remembered answer is given at once, otherwise the user is. Every
// request is answered, so no page waits for ever; a location request the
// page set no time limit for gets one (see kLocationTimeoutMs). Copying to the
// clipboard is open to the service's pages; reading it stays closed to every page.
class PagePermissions : public QObject {
    Q_OBJECT
public:
    PagePermissions(QWebEnginePage *page, const ServiceDomains &domains, PermissionStore *store,
                    const QString &appName = QStringLiteral("Lumivane"));

    // How long a page's location request waits at most when the page set no
    // `timeout`: without a reachable location service the engine's position
    // source neither answers nor fails, and the page would wait for ever.
    static constexpr int kLocationTimeoutMs = 10000;

    // Whether the page's current document was let use the camera or the
    // microphone. The engine tells nothing about capture itself on Qt 6.4, so
    // this is the grant, which holds until the page leaves for another document
    // or its renderer ends, when the engine stops every capture of it.
    bool usesCamera() const { return m_camera; }
    bool usesMicrophone() const { return m_microphone; }

signals:
    void captureChanged();

private:
    void setCapture(bool camera, bool microphone);
    void onRequest(const PermissionRequest &request);
    void onUrlChanged(const QUrl &url);
    void answer(const PermissionRequest &request, bool allowed);

    QWebEnginePage *m_page;
    ServiceDomains m_domains;
    PermissionStore *m_store;
    QString m_appName;
    // One prompt per origin and feature; later requests share its answer.
    QHash<QString, QPointer<QDialog>> m_prompts;
    bool m_camera = false;
    bool m_microphone = false;
};

// Gives `page` its permission prompts, with the answers kept in `context`.
void preparePagePermissions(QWebEnginePage *page, const PageContext &context);

} // namespace lumivane
