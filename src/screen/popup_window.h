#pragma once

#include "screen/page_context.h"

#include <QRect>
#include <QWidget>

class QWebEngineView;

namespace lumivane {

class SecurePage;

// A window a page opened with window.open and window features (a sign-in,
// payment or share dialog): a child of the window that opened it, on the same
// profile and under the same rules, closed by the page or with its parent.
class PopupWindow : public QWidget {
    Q_OBJECT
public:
    PopupWindow(const PageContext &context, QWidget *parent, const QRect &requestedGeometry);

    SecurePage *page() const { return m_page; }

private:
    void placeOnScreen(const QRect &requested);

    QWebEngineView *m_view;
    SecurePage *m_page;
};

} // namespace lumivane
