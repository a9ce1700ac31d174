/*
 * Builds the window-modal question a user sees when a page asks for a device or browser feature,
 * and reports the outcome through a callback. Both buttons, Escape and closing the window all end
 * in the dialog's finished signal, so a single handler turns the result code into a
 * PermissionAnswer. The call returns while the dialog is still open, so callers carry on in the
 * callback.
 */
#include "desktop/permissions/permission_prompt.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QGridLayout>
#include <QStyle>

namespace lumivane {
namespace {

// Gives the words that complete "wants to ...", so each text has to begin with a verb.
// PagePermissions refuses Clipboard, LocalFonts and Unknown before it prompts, so their wording is
// not reached from there.
QString request(Capability capability)
{
    switch (capability) {
    case Capability::Notifications:
        return QObject::tr("show notifications");
    case Capability::Location:
        return QObject::tr("know your location");
    case Capability::Microphone:
        return QObject::tr("use your microphone");
    case Capability::Camera:
        return QObject::tr("use your camera");
    case Capability::CameraMicrophone:
        return QObject::tr("use your camera and microphone");
    case Capability::MouseLock:
        return QObject::tr("hide and lock your mouse pointer");
    case Capability::Screen:
        return QObject::tr("share your screen");
    case Capability::ScreenAudio:
        return QObject::tr("share your screen and its sound");
    case Capability::Clipboard:
        return QObject::tr("read and change your clipboard");
    case Capability::LocalFonts:
        return QObject::tr("see the fonts installed on this computer");
    case Capability::Unknown:
        break;
    }
    return QObject::tr("use a feature of this computer");
}

} // namespace

QDialog *askPermission(QWidget *parent, const QString &appName, const QString &origin, Capability capability,
                       std::function<void(PermissionAnswer)> answered)
{
    // Dismissed has to equal QDialog::Rejected, the code Qt itself reports for Escape and the
    // close button. Denied needs a value of its own, or pressing Deny could not be told from a
    // dismissal.
    enum Result { Dismissed = QDialog::Rejected, Allowed = 1, Denied = 2 };
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("permissionPrompt"));
    // The application asks; the text names the site.
    dialog->setWindowTitle(appName);
    auto *layout = new QGridLayout(dialog);
    auto *icon = new QLabel(dialog);
    const int side = dialog->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, dialog);
    icon->setPixmap(dialog->style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, dialog).pixmap(side, side));
    layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    // The label renders rich text, so the origin is escaped to keep characters in it from being
    // read as markup.
    auto *question = new QLabel(QObject::tr("<b>%1</b> wants to %2.").arg(origin.toHtmlEscaped(), request(capability)), dialog);
    question->setTextFormat(Qt::RichText);
    layout->addWidget(question, 0, 1);
    layout->addWidget(new QLabel(QObject::tr("Your answer is remembered for this site."), dialog), 1, 1);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *deny = buttons->addButton(QObject::tr("Deny"), QDialogButtonBox::RejectRole);
    QPushButton *allow = buttons->addButton(QObject::tr("Allow"), QDialogButtonBox::AcceptRole);
    // Enter must not hand over the camera by accident.
    allow->setAutoDefault(false);
    deny->setDefault(true);
    layout->addWidget(buttons, 2, 0, 1, 2);
    QObject::connect(allow, &QPushButton::clicked, dialog, [dialog] { dialog->done(Allowed); });
    QObject::connect(deny, &QPushButton::clicked, dialog, [dialog] { dialog->done(Denied); });
    // Escape and the window's close button reject: a dismissal, not an answer.
    QObject::connect(dialog, &QDialog::finished, dialog, [answered = std::move(answered)](int result) {
        // Allow gives {true, true}, Deny gives {false, true} and a dismissal {false, false};
        // PagePermissions stores an answer only when the second value is true.
        answered({result == Allowed, result == Allowed || result == Denied});
    });
    // The dialog deletes itself once closed, so a caller that keeps the returned pointer needs a
    // guarded one, such as the QPointer in PagePermissions.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    return dialog;
}

} // namespace lumivane
