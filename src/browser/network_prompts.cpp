#include "browser/network_prompts.h"

#include <QAuthenticator>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QPushButton>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace lumivane {

namespace {

// The engine hands over an authenticator that already holds the realm, so
// one left untouched is sent as empty credentials and asked about again, dozens
// of times; only a null authenticator cancels, and then the engine shows the
// server's own answer (its 401 or 407 page).
void cancel(QAuthenticator *auth)
{
    *auth = QAuthenticator();
}

} // namespace

void NetworkPrompts::attach(QWebEnginePage *page)
{
    QObject::connect(page, &QWebEnginePage::authenticationRequired, page, [page](const QUrl &url, QAuthenticator *auth) {
        if (!ask(QWebEngineView::forPage(page), url.host(), auth->realm(), false, auth))
            cancel(auth);
    });
    QObject::connect(page, &QWebEnginePage::proxyAuthenticationRequired, page,
                     [page](const QUrl &, QAuthenticator *auth, const QString &proxyHost) {
                         // The engine takes the application's proxy without the
                         // credentials its address carried: offered once per run.
                         static bool offered = false;
                         const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
                         if (!offered && !proxy.user().isEmpty() && proxy.hostName() == proxyHost) {
                             offered = true;
                             auth->setUser(proxy.user());
                             auth->setPassword(proxy.password());
                             return;
                         }
                         if (!ask(QWebEngineView::forPage(page), proxyHost, auth->realm(), true, auth))
                             cancel(auth);
                     });
}

bool NetworkPrompts::ask(QWidget *parent, const QString &host, const QString &realm, bool proxy, QAuthenticator *authenticator)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("signInDialog"));
    // The host only: the page's address carries its signature.
    dialog.setWindowTitle(proxy ? QStringLiteral("Proxy sign-in") : QStringLiteral("Sign in to %1").arg(host));
    auto *form = new QFormLayout(&dialog);
    auto *what = new QLabel(proxy ? QStringLiteral("The proxy %1 asks for a user name and password.").arg(host)
                                  : QStringLiteral("%1 asks for a user name and password.").arg(host),
                            &dialog);
    what->setObjectName(QStringLiteral("who"));
    what->setWordWrap(true);
    form->addRow(what);
    if (!realm.isEmpty()) {
        auto *realmLabel = new QLabel(QStringLiteral("Realm: %1").arg(realm), &dialog);
        realmLabel->setObjectName(QStringLiteral("realm"));
        realmLabel->setTextFormat(Qt::PlainText);
        form->addRow(realmLabel);
    }
    auto *user = new QLineEdit(&dialog);
    user->setObjectName(QStringLiteral("user"));
    auto *password = new QLineEdit(&dialog);
    password->setObjectName(QStringLiteral("password"));
    password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("User name:"), user);
    form->addRow(QStringLiteral("Password:"), password);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Sign in"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    what->setTextFormat(Qt::PlainText);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    authenticator->setUser(user->text());
    authenticator->setPassword(password->text());
    password->clear();
    return true;
}

} // namespace lumivane
