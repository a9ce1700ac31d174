/*
 * Shows a short message over its parent and hides it after a given time. flash() sizes and places
 * the label, then restarts the timer, so a second message gets its full time. An event filter on
 * the parent, which must not be null, places the label anew after a resize.
 */
#include "window/overlay_hint.h"

#include <QEvent>
#include <QTimer>

namespace lumivane {
namespace {

constexpr int kMargin = 16;

} // namespace

OverlayHint::OverlayHint(QWidget *parent, Qt::Alignment alignment)
    : QLabel(parent), m_alignment(alignment), m_timer(new QTimer(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setStyleSheet(QStringLiteral("background: rgba(32, 32, 32, 220); color: white; border-radius: 8px; padding: 10px 18px;"));
    QFont bigger = font();
    bigger.setPointSizeF(bigger.pointSizeF() * 1.15);
    setFont(bigger);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &QWidget::hide);
    parent->installEventFilter(this);
    hide();
}

void OverlayHint::flash(const QString &text, int ms)
{
    setText(text);
    // place() reads the width, so the label takes its new size first.
    adjustSize();
    place();
    show();
    raise();
    m_timer->start(ms);
}

void OverlayHint::place()
{
    const QWidget *area = parentWidget();
    // In an area 800 wide, a label 200 wide goes to 800 - 200 - 16 = 584 or, centred, to 300.
    const int x = m_alignment & Qt::AlignRight ? area->width() - width() - kMargin : (area->width() - width()) / 2;
    move(qMax(0, x), kMargin);
}

bool OverlayHint::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QLabel::eventFilter(watched, event);
}

} // namespace lumivane
