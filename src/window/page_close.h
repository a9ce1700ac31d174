#pragma once

#include <QObject>
#include <QPointer>

namespace lumivane {

class SecurePage;

// Closing the window asks the page first (its leave-page question). The page
// answers yes through its close request; a page that never answers (busy, or
// its process gone) must not keep the window open for ever.
class PageClose : public QObject {
    Q_OBJECT
public:
    static constexpr int kAnswerMs = 3000;

    explicit PageClose(QObject *parent = nullptr) : QObject(parent) {}

    // Asks `page`; `agreed` follows a yes or a page that did not answer. Without a page, at once.
    void ask(SecurePage *page);
    // The page's close request: a yes when it was asked.
    void pageAgreed();
    // Asked, and neither answered nor given up on yet.
    bool isPending() const { return m_asked; }

signals:
    void agreed();

private:
    bool m_asked = false;
};

} // namespace lumivane
