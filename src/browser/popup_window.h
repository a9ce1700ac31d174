#pragma once

#include <QRect>
#include <QWidget>

class QWebEnginePage;
class QWebEngineView;

namespace lumivane {

// A window a page opened with window.open and window features (a sign-in,
// payment or share dialog): a child of the window that opened it, showing
// `page` (which it takes over), closed by the page or with its parent.
class PopupWindow : public QWidget {
    Q_OBJECT
public:
    PopupWindow(QWebEnginePage *page, const QString &appName, QWidget *parent, const QRect &requestedGeometry);

    QWebEnginePage *page() const { return m_page; }

private:
    void placeOnScreen(const QRect &requested);

    QWebEngineView *m_view;
    QWebEnginePage *m_page;
};

} // namespace lumivane
