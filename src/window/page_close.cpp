/*
 * Turns a request to close into one `agreed` signal, from the page's own close request or from a
 * timer that gives up on silence; whichever comes first clears m_asked, which keeps the other
 * quiet.
 */
#include "window/page_close.h"

#include "browser/secure_page.h"

#include <QTimer>
#include <utility>

namespace lumivane {

void PageClose::ask(SecurePage *page)
{
    if (!page) {
        emit agreed();
        return;
    }
    if (m_asked)
        return;
    m_asked = true;
    // The engine runs the page's beforeunload handler; a yes comes back as windowCloseRequested.
    page->triggerAction(QWebEnginePage::RequestClose);
    const int refusals = page->leaveRefusals();
    auto *unanswered = new QTimer(this);
    unanswered->setInterval(kAnswerMs);
    connect(unanswered, &QTimer::timeout, this, [this, unanswered, page = QPointer<SecurePage>(page), refusals] {
        // The timer repeats: while the page is still asking, this tick only waits another 3
        // seconds.
        if (page && page->isAsking())
            return;
        unanswered->deleteLater();
        if (!m_asked)
            return;
        m_asked = false;
        // A changed refusal count ends the ask without `agreed`.
        if (!page || page->leaveRefusals() == refusals)
            emit agreed();
    });
    unanswered->start();
}

void PageClose::pageAgreed()
{
    if (std::exchange(m_asked, false))
        emit agreed();
}

} // namespace lumivane
