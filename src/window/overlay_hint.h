#pragma once

#include <QLabel>

class QTimer;

namespace lumivane {

// A short message over the page that goes by itself: how to leave full
// screen, the zoom level. It never takes the mouse or the focus.
class OverlayHint : public QLabel {
    Q_OBJECT
public:
    // `alignment`: Qt::AlignHCenter (top middle) or Qt::AlignRight (top right) of `parent`.
    OverlayHint(QWidget *parent, Qt::Alignment alignment);

    // Shows `text` for `ms` milliseconds (again from now when already shown).
    void flash(const QString &text, int ms);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    Qt::Alignment m_alignment;
    QTimer *m_timer;
};

} // namespace lumivane
