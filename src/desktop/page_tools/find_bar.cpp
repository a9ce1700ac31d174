/*
 * Runs a page search from a text field and shows the outcome beside it. Typing, the arrow buttons
 * and Enter all lead to search(), which starts the engine's findText(); the result arrives later
 * through findTextFinished in onFound(), which fills the count and sets the red state. Searching
 * for an empty string is how highlights are cleared. setPage() has to supply a page first, as
 * without one search() does nothing.
 */
#include "desktop/page_tools/find_bar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace lumivane {

FindBar::FindBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("findBar"));
    m_field = new QLineEdit;
    m_field->setPlaceholderText(tr("Find in page"));
    m_field->setClearButtonEnabled(true);
    m_field->installEventFilter(this);
    m_field->setMaximumWidth(kFieldMaxWidth);
    m_field->setMinimumWidth(160);
    m_count = new QLabel;
    // Room for the longer fixed text is reserved, so the row does not shift when the label goes
    // from empty to "No matches".
    m_count->setMinimumWidth(m_count->fontMetrics().horizontalAdvance(QStringLiteral("No matches ")));
    auto *previous = new QToolButton;
    previous->setArrowType(Qt::UpArrow);
    previous->setToolTip(tr("Previous match (Shift+Enter)"));
    auto *next = new QToolButton;
    next->setArrowType(Qt::DownArrow);
    next->setToolTip(tr("Next match (Enter)"));
    auto *done = new QToolButton;
    done->setText(QStringLiteral("\u2715"));
    done->setToolTip(tr("Close (Escape)"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->addWidget(m_field, 1);
    row->addWidget(m_count);
    row->addWidget(previous);
    row->addWidget(next);
    row->addStretch(1);
    row->addWidget(done);

    // Emptying the field with its clear button also fires textChanged and so reaches search()'s
    // empty branch.
    connect(m_field, &QLineEdit::textChanged, this, [this] { search(false); });
    connect(previous, &QToolButton::clicked, this, [this] { search(true); });
    connect(next, &QToolButton::clicked, this, [this] { search(false); });
    connect(done, &QToolButton::clicked, this, &FindBar::close);
    hide();
}

void FindBar::setPage(QWebEnginePage *page)
{
    // Null is allowed: search() and close() test m_page, which also turns null when the page is
    // destroyed.
    m_page = page;
    m_count->clear();
    if (page)
        connect(page, &QWebEnginePage::findTextFinished, this, &FindBar::onFound);
}

void FindBar::open()
{
    show();
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
    // The text stays from the last use but close() removed its highlights, so it is searched
    // afresh.
    if (!m_field->text().isEmpty())
        search(false);
}

void FindBar::close()
{
    hide();
    m_count->clear();
    setNoMatches(false);
    if (m_page) {
        m_page->findText(QString());
        // Gives the keyboard back to the page; forPage() returns null for a page that is in no
        // view.
        if (QWebEngineView *view = QWebEngineView::forPage(m_page))
            view->setFocus();
    }
}

QString FindBar::countText() const
{
    return m_count->text();
}

void FindBar::search(bool backward)
{
    if (!m_page)
        return;
    const QString text = m_field->text();
    if (text.isEmpty()) {
        m_page->findText(QString());
        m_count->clear();
        setNoMatches(false);
        // Emitted directly, because onFound() ignores results while the field is empty.
        emit searched();
        return;
    }
    m_page->findText(text, backward ? QWebEnginePage::FindBackward : QWebEnginePage::FindFlags());
}

void FindBar::onFound(const QWebEngineFindTextResult &result)
{
    // A result may arrive after the field was emptied and would put a count beside an empty field.
    if (m_field->text().isEmpty())
        return;
    // activeMatch() counts from 1, so the third of seven gives "3 of 7".
    m_count->setText(result.numberOfMatches() == 0
                         ? tr("No matches")
                         : tr("%1 of %2").arg(result.activeMatch()).arg(result.numberOfMatches()));
    setNoMatches(result.numberOfMatches() == 0);
    emit searched();
}

void FindBar::setNoMatches(bool none)
{
    if (none == m_noMatches)
        return;
    m_noMatches = none;
    // As in desktop browsers: a reddened field and count, so a miss shows at a glance.
    m_field->setStyleSheet(none ? QStringLiteral("QLineEdit { background: #fde2e4; }") : QString());
    QPalette palette = m_count->palette();
    // QWidget:: is needed because the local palette hides the function; the bar's own colour is
    // what the count returns to.
    palette.setColor(QPalette::WindowText, none ? QColor(0xb0, 0x00, 0x20) : QWidget::palette().color(QPalette::WindowText));
    m_count->setPalette(palette);
}

// Sees the field's keys before the field does. Returning true consumes Escape and Enter, so
// neither the line edit nor a parent acts on them too; other keys pass through.
bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape) {
            close();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            search(key->modifiers() & Qt::ShiftModifier);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace lumivane
