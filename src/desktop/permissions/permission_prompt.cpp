#include "desktop/permissions/permission_prompt.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QGridLayout>
#include <QStyle>

namespace lumivane {
namespace {

QString request(QWebEnginePage::Feature feature)
{
    switch (feature) {
    case QWebEnginePage::Notifications:
        return QObject::tr("show notifications");
    case QWebEnginePage::Geolocation:
        return QObject::tr("know your location");
    case QWebEnginePage::MediaAudioCapture:
        return QObject::tr("use your microphone");
    case QWebEnginePage::MediaVideoCapture:
        return QObject::tr("use your camera");
    case QWebEnginePage::MediaAudioVideoCapture:
        return QObject::tr("use your camera and microphone");
    case QWebEnginePage::MouseLock:
        return QObject::tr("hide and lock your mouse pointer");
    case QWebEnginePage::DesktopVideoCapture:
        return QObject::tr("share your screen");
    case QWebEnginePage::DesktopAudioVideoCapture:
        return QObject::tr("share your screen and its sound");
    }
    return QObject::tr("use a feature of this computer");
}

} // namespace

QString capabilityName(QWebEnginePage::Feature feature)
{
    switch (feature) {
    case QWebEnginePage::Notifications:
        return QStringLiteral("notifications");
    case QWebEnginePage::Geolocation:
        return QStringLiteral("location");
    case QWebEnginePage::MediaAudioCapture:
        return QStringLiteral("microphone");
    case QWebEnginePage::MediaVideoCapture:
        return QStringLiteral("camera");
    case QWebEnginePage::MediaAudioVideoCapture:
        return QStringLiteral("camera-microphone");
    case QWebEnginePage::MouseLock:
        return QStringLiteral("mouse-lock");
    case QWebEnginePage::DesktopVideoCapture:
        return QStringLiteral("screen");
    case QWebEnginePage::DesktopAudioVideoCapture:
        return QStringLiteral("screen-audio");
    }
    return QStringLiteral("feature-%1").arg(int(feature));
}

QDialog *askPermission(QWidget *parent, const QString &origin, QWebEnginePage::Feature feature,
                       std::function<void(PermissionAnswer)> answered)
{
    enum Result { Dismissed = QDialog::Rejected, Allowed = 1, Denied = 2 };
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("permissionPrompt"));
    dialog->setWindowTitle(origin);
    auto *layout = new QGridLayout(dialog);
    auto *icon = new QLabel(dialog);
    const int side = dialog->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, dialog);
    icon->setPixmap(dialog->style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, dialog).pixmap(side, side));
    layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    auto *question = new QLabel(QObject::tr("<b>%1</b> wants to %2.").arg(origin.toHtmlEscaped(), request(feature)), dialog);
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
        answered({result == Allowed, result == Allowed || result == Denied});
    });
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    return dialog;
}

} // namespace lumivane
