/*
 * Keeps a red strip in step with a page's camera and microphone use. follow() picks the page's
 * PagePermissions and listens to it; every change runs refresh(), which works the strip out anew
 * from the current state.
 */
#include "desktop/permissions/capture_sign.h"

#include "desktop/permissions/page_permissions.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QWebEnginePage>

namespace lumivane {

CaptureSign::CaptureSign(QWidget *parent) : QWidget(parent), m_label(new QLabel)
{
    setObjectName(QStringLiteral("captureSign"));
    // A plain child widget does not paint its Window colour without this.
    setAutoFillBackground(true);
    QPalette colors = palette();
    colors.setColor(QPalette::Window, QColor(0xfd, 0xec, 0xea));
    colors.setColor(QPalette::WindowText, QColor(0x8a, 0x10, 0x10));
    setPalette(colors);
    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(10, 4, 10, 4);
    auto *dot = new QLabel(QStringLiteral("\u25cf"));
    dot->setPalette(colors);
    line->addWidget(dot);
    // Keeps Qt from interpreting the host or a translation as rich text.
    m_label->setTextFormat(Qt::PlainText);
    line->addWidget(m_label, 1);
    hide();
}

void CaptureSign::follow(QWebEnginePage *page)
{
    // Otherwise the page followed before would go on triggering refreshes.
    if (m_permissions)
        m_permissions->disconnect(this);
    m_page = page;
    // The PagePermissions must already be a direct child of the page when follow() runs.
    m_permissions = page ? page->findChild<PagePermissions *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (m_permissions) {
        connect(m_permissions, &PagePermissions::captureChanged, this, &CaptureSign::refresh);
        // The page (and with it every capture) went: a crash's rebuild, the window's end.
        connect(m_permissions, &QObject::destroyed, this, &CaptureSign::refresh);
    }
    refresh();
}

QString CaptureSign::text() const
{
    // isHidden() reflects the strip's own hide() and show(), so the text is there even while the
    // window is not on screen.
    return isHidden() ? QString() : m_label->text();
}

void CaptureSign::refresh()
{
    // On destroyed the QPointer is already null, so both are false and the strip hides.
    const bool camera = m_permissions && m_permissions->usesCamera();
    const bool microphone = m_permissions && m_permissions->usesMicrophone();
    if (!camera && !microphone) {
        hide();
        return;
    }
    const QString what = camera && microphone ? tr("Camera and microphone") : camera ? tr("Camera") : tr("Microphone");
    const QString host = m_page ? m_page->url().host() : QString();
    m_label->setText(host.isEmpty() ? tr("%1 in use").arg(what) : tr("%1 in use by %2").arg(what, host));
    show();
}

} // namespace lumivane
