#pragma once

#include <QKeySequence>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>

class QWebEngineLoadingInfo;
class QWebEngineView;

namespace lumivane {

class SecurePage;

// A window a page opened for a new tab (a target=_blank link, window.open
// without features, a named target): a window of its own beside the main
// one, with its own history, keeping its opener and its name. It appears once
// its first navigation shows a page, so one that turns into a download, or
// is refused, never does. It closes with the main window's page (`owner`),
// and never keeps the application running by itself.
class SecondWindow : public QWidget {
    Q_OBJECT
public:
    // More than a user follows at once; beyond it new tabs open in the window that asked.
    static constexpr qsizetype kLimit = 8;

    // Takes `page`, which is to adopt the engine's new window right after.
    SecondWindow(SecurePage *page, QObject *owner, QWidget *opener);
    ~SecondWindow() override;

    SecurePage *page() const { return m_page; }
    // The windows open (or about to appear) for `owner`.
    static QList<SecondWindow *> windowsOf(const QObject *owner);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void appear();
    void awaitDownload(const QUrl &url);
    void addKey(const QList<QKeySequence> &keys, const std::function<void()> &handler);

    QWebEngineView *m_view;
    SecurePage *m_page;
    QPointer<QObject> m_owner;
    QUrl m_downloadUrl;
    bool m_awaitingDownload = false;
    bool m_appeared = false;
    bool m_pageAgreed = false;
};

} // namespace lumivane
