#include "browser/client_certificates.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSslCertificate>
#include <QVBoxLayout>
#include <QWebEngineClientCertificateSelection>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <optional>

namespace lumivane {
namespace {

// "host:port" → the certificate chosen (its DER), or empty for none; this run only.
QHash<QString, QByteArray> &answers()
{
    static QHash<QString, QByteArray> chosen;
    return chosen;
}

QString describe(const QSslCertificate &certificate)
{
    const QString subject = certificate.subjectDisplayName();
    const QString issuer = certificate.issuerDisplayName();
    return QStringLiteral("%1 (issued by %2, valid until %3)")
        .arg(subject, issuer, certificate.expiryDate().toString(QStringLiteral("yyyy-MM-dd")));
}

// The index the user chose, or nullopt for none.
std::optional<int> choose(QWidget *parent, const QString &host, const QList<QSslCertificate> &offered)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("clientCertificateDialog"));
    dialog.setWindowTitle(QStringLiteral("Certificate for %1").arg(host));
    auto *layout = new QVBoxLayout(&dialog);
    auto *what = new QLabel(QStringLiteral("%1 asks which certificate identifies you. Cancel sends none.").arg(host), &dialog);
    what->setTextFormat(Qt::PlainText);
    what->setWordWrap(true);
    layout->addWidget(what);
    auto *list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("certificates"));
    for (const QSslCertificate &certificate : offered)
        list->addItem(describe(certificate));
    list->setCurrentRow(-1);
    list->clearSelection();
    layout->addWidget(list);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QPushButton *use = buttons->button(QDialogButtonBox::Ok);
    use->setText(QStringLiteral("Use this certificate"));
    use->setEnabled(false);
    QObject::connect(list, &QListWidget::itemSelectionChanged, use,
                     [list, use] { use->setEnabled(!list->selectedItems().isEmpty()); });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted || list->selectedItems().isEmpty())
        return std::nullopt;
    return list->row(list->selectedItems().first());
}

} // namespace

void ClientCertificates::attach(QWebEnginePage *page, const ServiceDomains &domains)
{
    QObject::connect(page, &QWebEnginePage::selectClientCertificate, page,
                     [page, domains](QWebEngineClientCertificateSelection selection) {
                         answer(QWebEngineView::forPage(page), selection, domains);
                     });
}

void ClientCertificates::answer(QWidget *parent, QWebEngineClientCertificateSelection selection, const ServiceDomains &domains)
{
    // The engine names the server as "host:port", which QUrl may read as a scheme and a path.
    const QUrl named = selection.host();
    const QUrl host = named.host().isEmpty() ? QUrl(QStringLiteral("https://") + named.toString()) : named;
    const QList<QSslCertificate> offered = selection.certificates();
    const bool inside = isInsideAddress(QUrl(QStringLiteral("https://%1/").arg(host.host())), domains);
    if (!inside || offered.isEmpty()) {
        selection.selectNone();
        return;
    }
    const QString key = QStringLiteral("%1:%2").arg(host.host()).arg(host.port(443));
    auto &chosen = answers();
    if (!chosen.contains(key)) {
        const std::optional<int> index = choose(parent, host.host(), offered);
        chosen.insert(key, index ? offered.at(*index).toDer() : QByteArray());
    }
    const QByteArray der = chosen.value(key);
    for (const QSslCertificate &certificate : offered) {
        if (!der.isEmpty() && certificate.toDer() == der) {
            selection.select(certificate);
            return;
        }
    }
    selection.selectNone();
}

} // namespace lumivane
