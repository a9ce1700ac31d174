#pragma once

#include <QString>
#include <QUrl>

class QAuthenticator;
class QWebEnginePage;
class QWidget;

namespace lumivane {

// Sign-in dialogs for HTTP authentication and for proxies that ask for a
// password. What is typed goes to the engine (or Qt Network) and nowhere
// else: not to disk, not to a log. One dialog per answer of the server: the
// engine asks again only after the server refused the last answer, so a
// wrong password costs one request, not a burst. Cancel shows what the
// server answered without credentials (its own 401 or 407 page).
class NetworkPrompts {
public:
    // Wires the page's two authentication signals to the dialog.
    static void attach(QWebEnginePage *page);

    // Asks for a user name and password for `realm` on `host`; false when
    // the user cancelled, leaving `authenticator` untouched. `proxy` says the
    // host is a proxy.
    static bool ask(QWidget *parent, const QString &host, const QString &realm, bool proxy, QAuthenticator *authenticator);
};

} // namespace lumivane
