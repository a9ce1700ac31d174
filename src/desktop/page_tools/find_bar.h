#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QWebEngineFindTextResult;
class QWebEnginePage;

namespace lumivane {

// Find in page: type to search, Enter / Shift+Enter for the next / previous
// match, the match count beside, Escape closes and clears the highlights.
class FindBar : public QWidget {
    Q_OBJECT
public:
    explicit FindBar(QWidget *parent = nullptr);

    // The page searched; a rebuilt screen brings a new one.
    void setPage(QWebEnginePage *page);
    // Shows the bar with its text selected, so typing replaces the last search.
    void open();
    void close();
    QLineEdit *field() const { return m_field; }
    // "3 of 7", "No matches" or empty.
    QString countText() const;
    // True while the last search found nothing (the field and count then show it in red).
    bool showsNoMatches() const { return m_noMatches; }
    // The field's widest, in pixels: a search term needs no more on a wide window.
    static constexpr int kFieldMaxWidth = 360;

signals:
    // Each search's result has arrived (the count is up to date).
    void searched();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void search(bool backward);
    void onFound(const QWebEngineFindTextResult &result);
    void setNoMatches(bool none);

    QPointer<QWebEnginePage> m_page;
    QLineEdit *m_field;
    QLabel *m_count;
    bool m_noMatches = false;
};

} // namespace lumivane
