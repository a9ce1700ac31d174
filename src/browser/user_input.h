#pragma once

#include <QObject>
#include <functional>

class QWebEnginePage;

namespace lumivane {

// Tells when the user clicks, touches or types in the view that shows `page`:
// the engine does not say which navigations the user asked for.
class UserInputWatcher : public QObject {
    Q_OBJECT
public:
    UserInputWatcher(QWebEnginePage *page, std::function<void()> onInput);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWebEnginePage *m_page;
    std::function<void()> m_onInput;
};

} // namespace lumivane
