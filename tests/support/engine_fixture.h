#pragma once

#include "ref_service.h"
#include "wait.h"
#include "browser/url_launcher.h"
#include "desktop/downloads/download_saver.h"
#include "security/url_signer.h"
#include "window/window_context.h"

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace lumivane {
class MyApp;
class SecureWebView;
}

// Records what the screen hands to the desktop instead of opening it.
class RecordingLauncher : public lumivane::UrlLauncher {
public:
    bool canLaunch(const QUrl &url) override
    {
        asked << url;
        return canOpen && url.scheme() != QLatin1String("about");
    }
    void launch(const QUrl &url) override { launched << url; }

    bool canOpen = true;
    QList<QUrl> asked;
    QList<QUrl> launched;
};

// One reference service with a small site, one browser environment and a
// signer with the session key the service expects, shared by every test of
// the binary. The signer's clock can be moved ahead, as if time had passed.
class EngineWorld : public testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    static EngineWorld &get();
    RefService &service() { return *m_service; }
    QString url(const QString &host, const QString &path) const { return m_service->url(host, path); }
    QString startAddress() const { return url(QStringLiteral("app.localhost"), QStringLiteral("/start.html")); }
    QString downloadFolder() const { return m_userData.path() + QStringLiteral("/Downloads"); }
    // The folder the reference service serves its pages from; tests may add their own.
    QString sitePath() const { return m_site.path(); }
    // What the window and its pages share, with this launcher, as start-up wires it.
    lumivane::WindowContext context(lumivane::UrlLauncher *launcher) const;
    QWebEngineProfile *profile() const { return m_profile; }
    const lumivane::UrlSigner &signer() const { return *m_signer; }
    void advanceClock(std::int64_t ms) { m_clockOffsetMs += ms; }
    void resetClock() { m_clockOffsetMs = 0; }

private:
    void writeSite();

    QTemporaryDir m_site;
    QTemporaryDir m_userData;
    std::unique_ptr<RefService> m_service;
    std::unique_ptr<lumivane::UrlSigner> m_signer;
    QWebEngineProfile *m_profile = nullptr;
    std::unique_ptr<lumivane::DownloadSaver> m_downloads;
    std::int64_t m_clockOffsetMs = 0;
};

// A fresh application window per test, with console lines captured.
class ScreenTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    lumivane::SecureWebView *screen() const;
    QWebEnginePage *page() const;
    QWebEngineView *view() const;

    // Waits for a console line starting with `prefix` that came after line `from`.
    QString waitForLine(const QString &prefix, qsizetype from = 0, int timeoutMs = 15000);
    qsizetype lineCount() const { return m_lines.size(); }
    QStringList linesSince(qsizetype from) const { return m_lines.mid(from); }
    bool waitForLoad(const QString &pathPrefix, int timeoutMs = 15000);
    // Waits until the current page's first frame is on screen: the engine can
    // drop input that arrives before.
    bool waitForFirstFrame(int timeoutMs = 15000);
    QVariant js(const QString &script);
    QPoint centerOf(const QString &selector);
    void click(const QPoint &at, Qt::MouseButton button = Qt::LeftButton);
    // Clicks until `happened` holds: on a loaded machine the engine can drop a
    // click that arrives before the page's first frames are on screen.
    bool clickUntil(const QString &selector, const std::function<bool()> &happened);
    bool clickUntil(const QPoint &at, Qt::MouseButton button, const std::function<bool()> &happened);
    // A click on a link, done when the navigation policy has seen it.
    bool clickLink(const QString &selector);
    // Sends the page somewhere as a script would.
    qsizetype navigateByScript(const QString &address);
    QString path() const;
    QStringList journalPaths(const QString &host);
    // Answers the next modal dialog (a leave-page question, an alert) with the button
    // whose text is `button`, and tells its title; counts every dialog seen.
    void answerDialogs(const QString &button);
    QStringList m_dialogTitles;
    QPointer<QTimer> m_dialogAnswerer;

    RecordingLauncher m_launcher;
    std::unique_ptr<lumivane::MyApp> m_app;
    QStringList m_lines;
};
