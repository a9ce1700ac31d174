#pragma once

#include "window/window_context.h"

#include <QPointer>
#include <QWebEnginePage>
#include <QWidget>
#include <memory>

class QTimer;
class QWebEngineView;

namespace lumivane {

class CaptureSign;
class CrashRecovery;
class DownloadNotices;
class FindBar;
class FullScreen;
class OverlayHint;
class PageClose;
class PagePrinter;
class PageZoom;
class SecurePage;
class SitePermissionsDialog;
class WindowActions;

// The screen's state: the handle of the current browser control, unset until
// a control has been created, replaced by each rebuild.
// Name fixed by the service's contract (docs/deviations.md).
struct SecureWebViewState {
    QPointer<SecurePage> webViewController;
    QPointer<QWebEngineView> view;
    QPointer<QWidget> content;
};

// The one screen: the service's signed start page over the logo. Back
// requests walk the page history; with none left the screen leaves, once the
// page has agreed to be closed.
// Name fixed by the service's contract (docs/deviations.md).
class SecureWebView : public QWidget {
    Q_OBJECT
public:
    // `startAddress` is the service's start page before signing.
    SecureWebView(const WindowContext &context, QString startAddress, QWidget *parent = nullptr);
    ~SecureWebView() override;

    // Drops the current control and builds a new one on a newly signed start address.
    void rebuild();
    // The back request: one step back in the history, nothing at the first page.
    // Name fixed by the service's contract (docs/deviations.md).
    void canPop();
    // Asks the page whether it may be closed (its leave-page question); leaveRequested follows a yes.
    void requestClose();
    // A close request waits for the page's answer.
    bool isClosePending() const;

    // Name fixed by the service's contract (docs/deviations.md).
    SecurePage *webViewController() const;
    QWebEngineView *view() const;
    // Built at the first Ctrl+F (null until then), as are the hints at their
    // first showing: most runs never show them, and building them at start
    // costs memory (style sheets, text layout) before the page is up.
    FindBar *findBar() const { return m_findBar; }
    DownloadNotices *downloadNotices() const { return m_downloads; }
    // Shown while the page may use the camera or microphone.
    CaptureSign *captureSign() const { return m_captureSign; }
    // The user's answers to sites, to change (its key: Ctrl+Shift+P); none without an answers file.
    void showSitePermissions();
    PagePrinter *printer() const;
    OverlayHint *fullScreenHint() const { return m_fullScreenHint.widget; }
    OverlayHint *zoomHint() const { return m_zoomHint.widget; }
    OverlayHint *blockedWindowHint() const { return m_blockedHint.widget; }
    OverlayHint *crashHint() const { return m_crashHint.widget; }
    // The logo shows until the first page of the control has loaded.
    bool logoShown() const;

signals:
    // No history is left, or the window closes: the screen leaves its stack.
    void leaveRequested();
    // The key-failure screen asked for a new run of the application.
    void restartRequested();
    // The page's own title, or empty while it has none.
    void pageTitleChanged(const QString &title);

protected:
    // The mouse's Back and Forward buttons, which no shortcut can name.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A hint over the page, built when first shown.
    struct Hint {
        Qt::Alignment alignment;
        const char *name;
        OverlayHint *widget = nullptr;
    };
    void flash(Hint &hint, const QString &text, int ms);
    static void hideHint(const Hint &hint);
    FindBar *builtFindBar();
    QWidget *buildContent();
    QWidget *buildPage(const QString &signedStartAddress);
    QWidget *buildKeyFailure(const QString &reason);
    QWidget *buildErrorDisplay(const QString &message);
    void setFullScreen(bool on);
    void triggerOnPage(QWebEnginePage::WebAction action);
    void applyZoom(double factor);
    // After Ctrl+wheel: the engine zooms by itself; its new factor is taken over once it shows.
    void followWheelZoom();
    // The renderer died: the page comes back (CrashRecovery), and the window's keys keep working meanwhile.
    void pageProcessEnded();
    void reloadAfterCrash();
    void rebuildAfterCrash();
    // Gives the keyboard to the page, unless the user is in the find bar.
    void focusPage();

    WindowContext m_context;
    QString m_startAddress;
    std::unique_ptr<SecureWebViewState> m_state;
    std::unique_ptr<PageZoom> m_zoom;
    std::unique_ptr<FullScreen> m_fullScreen;
    FindBar *m_findBar = nullptr;
    DownloadNotices *m_downloads;
    CaptureSign *m_captureSign;
    QPointer<SitePermissionsDialog> m_sitePermissions;
    PageClose *m_close;
    CrashRecovery *m_recovery;
    WindowActions *m_actions;
    QPointer<PagePrinter> m_printer;
    QPointer<QWidget> m_logo;
    Hint m_fullScreenHint{Qt::AlignHCenter, "fullScreenHint"};
    Hint m_zoomHint{Qt::AlignRight, "zoomHint"};
    Hint m_blockedHint{Qt::AlignRight, "blockedWindowHint"};
    Hint m_crashHint{Qt::AlignHCenter, "crashHint"};
    QTimer *m_wheelZoom;
    int m_wheelZoomPolls = 0;
    // The page went full screen itself (a video): leaving is asked of the page.
    bool m_pageFullScreen = false;
};

} // namespace lumivane
