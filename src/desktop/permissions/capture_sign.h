#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QWebEnginePage;

namespace lumivane {

class PagePermissions;

// A strip along the bottom of the window while the page may hear or see
// through the microphone or camera: "Camera in use by app.example.com".
class CaptureSign : public QWidget {
    Q_OBJECT
public:
    explicit CaptureSign(QWidget *parent = nullptr);

    // Shows what `page` was let use (nothing for a page without permission handling).
    void follow(QWebEnginePage *page);
    QString text() const;

private:
    void refresh();

    QLabel *m_label;
    QPointer<QWebEnginePage> m_page;
    QPointer<PagePermissions> m_permissions;
};

} // namespace lumivane
