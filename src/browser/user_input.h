#pragma once

#include <QObject>
#include <QPoint>
#include <functional>
#include <optional>

class QWebEnginePage;

namespace lumivane {

// Tells when the user clicks, touches or types in the view that shows `page`,
// with the point in the view for a click or touch: the engine does not say
// which navigations the user asked for.
class UserInputWatcher : public QObject {
    Q_OBJECT
public:
    using OnInput = std::function<void(std::optional<QPoint> pointInView)>;
    UserInputWatcher(QWebEnginePage *page, OnInput onInput);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWebEnginePage *m_page;
    OnInput m_onInput;
};

} // namespace lumivane
