/*
 * Shows the stored permission answers in a table and lets the user flip or forget the selected
 * one. The store is the source of truth: the constructor loads the table from it, and a button
 * press goes through change(), which writes to the store, rebuilds all rows with fill() and then
 * signals the change. Rows hold the origin as text and the stored capability name as item data,
 * which together form the key for the store. Button states follow the selection and are worked out
 * again after each rebuild.
 */
#include "desktop/permissions/site_permissions_dialog.h"

#include "core/error.h"
#include "desktop/permissions/engine_permission.h"
#include "policy/permission_store.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace lumivane {
namespace {

enum Column { SiteColumn, PermissionColumn, AnswerColumn };
// Holds the capability name as stored, next to the translated label. Store calls and the matching
// in fill() need this name, because the label varies with the language.
constexpr int kCapabilityRole = Qt::UserRole;

// Turns a stored capability name into the text of the Permission column. Names that
// capabilityFromName does not recognise leave the switch and come back unchanged, so such rows can
// still be read and forgotten.
QString label(const QString &capability)
{
    switch (capabilityFromName(capability)) {
    case Capability::Notifications:
        return QObject::tr("Notifications");
    case Capability::Location:
        return QObject::tr("Location");
    case Capability::Microphone:
        return QObject::tr("Microphone");
    case Capability::Camera:
        return QObject::tr("Camera");
    case Capability::CameraMicrophone:
        return QObject::tr("Camera and microphone");
    case Capability::MouseLock:
        return QObject::tr("Mouse pointer lock");
    case Capability::Screen:
        return QObject::tr("Screen sharing");
    case Capability::ScreenAudio:
        return QObject::tr("Screen sharing with sound");
    case Capability::Clipboard:
        return QObject::tr("Clipboard");
    case Capability::LocalFonts:
        return QObject::tr("Installed fonts");
    case Capability::Unknown:
        break;
    }
    // A name a newer version wrote: shown as it is.
    return capability;
}

} // namespace

// The store must not be null and has to outlive the dialog, since fill() and change() use it
// without a check. Widgets created here without a parent are taken over by the dialog when they
// are added to its layout.
SitePermissionsDialog::SitePermissionsDialog(PermissionStore *store, QWidget *parent)
    : QDialog(parent), m_store(store), m_list(new QTreeWidget), m_empty(new QLabel), m_problem(new QLabel)
{
    setObjectName(QStringLiteral("sitePermissions"));
    setWindowTitle(tr("Site permissions"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("What you allowed or denied sites. A forgotten answer is asked again.")));
    m_list->setObjectName(QStringLiteral("answers"));
    m_list->setHeaderLabels({tr("Site"), tr("Permission"), tr("Answer")});
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->header()->setSectionResizeMode(SiteColumn, QHeaderView::Stretch);
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(PermissionColumn, QHeaderView::ResizeToContents);
    m_list->header()->setSectionResizeMode(AnswerColumn, QHeaderView::ResizeToContents);
    layout->addWidget(m_list, 1);
    m_empty->setText(tr("No site has been given an answer yet."));
    m_empty->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_empty, 1);
    m_problem->setWordWrap(true);
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->setStyleSheet(QStringLiteral("color: #b00020"));
    m_problem->hide();
    layout->addWidget(m_problem);

    auto *buttons = new QDialogButtonBox;
    m_allow = buttons->addButton(tr("&Allow"), QDialogButtonBox::ActionRole);
    m_deny = buttons->addButton(tr("&Deny"), QDialogButtonBox::ActionRole);
    m_forget = buttons->addButton(tr("&Forget"), QDialogButtonBox::ActionRole);
    QPushButton *close = buttons->addButton(QDialogButtonBox::Close);
    // Push buttons in a dialog are auto-default unless told otherwise, so Enter could change an
    // answer; with this off, Enter goes to Close.
    for (QPushButton *button : {m_allow, m_deny, m_forget})
        button->setAutoDefault(false);
    close->setDefault(true);
    layout->addWidget(buttons);
    connect(m_allow, &QPushButton::clicked, this, [this] { change(false, true); });
    connect(m_deny, &QPushButton::clicked, this, [this] { change(false, false); });
    connect(m_forget, &QPushButton::clicked, this, [this] { change(true, false); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &SitePermissionsDialog::updateButtons);
    resize(560, 320);
    // Has to come last: fill() ends in updateButtons(), which uses the three action buttons, and
    // they have no value until they are created above.
    fill();
}

// Reads the table rather than the store, so the permission and answer parts are in the user's
// language and the order is that of the rows.
QStringList SitePermissionsDialog::lines() const
{
    QStringList lines;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = m_list->topLevelItem(i);
        lines << QStringLiteral("%1 | %2 | %3").arg(item->text(SiteColumn), item->text(PermissionColumn), item->text(AnswerColumn));
    }
    return lines;
}

// Rebuilds the table from the store while keeping the user's place. The selected row is remembered
// by origin and capability name, not by position, because rows may have gone or moved.
void SitePermissionsDialog::fill()
{
    const QTreeWidgetItem *current = m_list->currentItem();
    // These must be copies: clear() deletes the items, and `current` dangles from then on.
    const QString keepOrigin = current ? current->text(SiteColumn) : QString();
    const QString keepCapability = current ? current->data(PermissionColumn, kCapabilityRole).toString() : QString();
    m_list->clear();
    for (const PermissionStore::Entry &entry : m_store->entries()) {
        auto *item = new QTreeWidgetItem(m_list, {entry.origin, label(entry.capability),
                                                  entry.allowed ? tr("Allowed") : tr("Denied")});
        item->setData(PermissionColumn, kCapabilityRole, entry.capability);
        if (entry.origin == keepOrigin && entry.capability == keepCapability)
            m_list->setCurrentItem(item);
    }
    const bool empty = m_list->topLevelItemCount() == 0;
    m_list->setVisible(!empty);
    m_empty->setVisible(empty);
    // After a Forget the remembered row no longer exists, so the first row is picked and the
    // buttons still have something to act on.
    if (!empty && !m_list->currentItem())
        m_list->setCurrentItem(m_list->topLevelItem(0));
    // Called directly because an empty table gives no new selection to react to, and the buttons
    // must then be disabled.
    updateButtons();
}

// Offers only the answer that would change something: on an allowed row Deny and Forget are
// enabled and Allow is not. The state is read back from the Answer column, so the text compared
// here must stay the same as the one fill() writes.
void SitePermissionsDialog::updateButtons()
{
    const QTreeWidgetItem *item = m_list->currentItem();
    const bool chosen = item && item->isSelected();
    const bool allowed = chosen && item->text(AnswerColumn) == tr("Allowed");
    m_allow->setEnabled(chosen && !allowed);
    m_deny->setEnabled(chosen && allowed);
    m_forget->setEnabled(chosen);
}

// Applies one button press to the current row. With `forget` set, `allowed` has no effect.
void SitePermissionsDialog::change(bool forget, bool allowed)
{
    const QTreeWidgetItem *item = m_list->currentItem();
    if (!item)
        return;
    // Copied before the store is touched, because fill() destroys the item while the signal below
    // still needs both values.
    const QString origin = item->text(SiteColumn);
    const QString capability = item->data(PermissionColumn, kCapabilityRole).toString();
    try {
        if (forget)
            m_store->forget(origin, capability);
        else
            m_store->remember(origin, capability, allowed);
        // A change that succeeds also clears the message left by an earlier failure.
        m_problem->hide();
    } catch (const Error &error) {
        // The change holds for this run; the user learns it will not outlast it.
        m_problem->setText(error.message());
        m_problem->show();
    }
    // Runs after a failure too, so the table shows what the store now holds, and listeners are
    // told in either case.
    fill();
    emit answerChanged(origin, capability);
}

} // namespace lumivane
