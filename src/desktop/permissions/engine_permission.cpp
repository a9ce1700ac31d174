#include "desktop/permissions/engine_permission.h"

#include <QPointer>
#include <QWebEnginePage>
#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QWebEnginePermission>
#include <QWebEngineProfile>
#endif

namespace lumivane {

QString capabilityName(Capability capability)
{
    switch (capability) {
    case Capability::Notifications:
        return QStringLiteral("notifications");
    case Capability::Location:
        return QStringLiteral("location");
    case Capability::Microphone:
        return QStringLiteral("microphone");
    case Capability::Camera:
        return QStringLiteral("camera");
    case Capability::CameraMicrophone:
        return QStringLiteral("camera-microphone");
    case Capability::MouseLock:
        return QStringLiteral("mouse-lock");
    case Capability::Screen:
        return QStringLiteral("screen");
    case Capability::ScreenAudio:
        return QStringLiteral("screen-audio");
    case Capability::Clipboard:
        return QStringLiteral("clipboard");
    case Capability::LocalFonts:
        return QStringLiteral("local-fonts");
    case Capability::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)

namespace {

Capability capabilityOf(QWebEnginePermission::PermissionType type)
{
    using Type = QWebEnginePermission::PermissionType;
    switch (type) {
    case Type::Notifications:
        return Capability::Notifications;
    case Type::Geolocation:
        return Capability::Location;
    case Type::MediaAudioCapture:
        return Capability::Microphone;
    case Type::MediaVideoCapture:
        return Capability::Camera;
    case Type::MediaAudioVideoCapture:
        return Capability::CameraMicrophone;
    case Type::MouseLock:
        return Capability::MouseLock;
    case Type::DesktopVideoCapture:
        return Capability::Screen;
    case Type::DesktopAudioVideoCapture:
        return Capability::ScreenAudio;
    case Type::ClipboardReadWrite:
        return Capability::Clipboard;
    case Type::LocalFontsAccess:
        return Capability::LocalFonts;
    case Type::Unsupported:
        break;
    }
    return Capability::Unknown;
}

} // namespace

void onPermissionRequests(QWebEnginePage *page, QObject *receiver, std::function<void(const PermissionRequest &)> handler)
{
    // The answers file is the one memory of answers: by default Qt 6.8 keeps its
    // own on disk and stops asking, which would make a dismissed prompt stick.
    page->profile()->setPersistentPermissionsPolicy(QWebEngineProfile::PersistentPermissionsPolicy::AskEveryTime);
    QObject::connect(page, &QWebEnginePage::permissionRequested, receiver,
                     [handler = std::move(handler)](QWebEnginePermission permission) {
                         handler({permission.origin(), capabilityOf(permission.permissionType()),
                                  [permission](bool allowed) {
                                      if (allowed)
                                          permission.grant();
                                      else
                                          permission.deny();
                                  }});
                     });
}

#else

namespace {

Capability capabilityOf(QWebEnginePage::Feature feature)
{
    switch (feature) {
    case QWebEnginePage::Notifications:
        return Capability::Notifications;
    case QWebEnginePage::Geolocation:
        return Capability::Location;
    case QWebEnginePage::MediaAudioCapture:
        return Capability::Microphone;
    case QWebEnginePage::MediaVideoCapture:
        return Capability::Camera;
    case QWebEnginePage::MediaAudioVideoCapture:
        return Capability::CameraMicrophone;
    case QWebEnginePage::MouseLock:
        return Capability::MouseLock;
    case QWebEnginePage::DesktopVideoCapture:
        return Capability::Screen;
    case QWebEnginePage::DesktopAudioVideoCapture:
        return Capability::ScreenAudio;
    }
    return Capability::Unknown;
}

} // namespace

void onPermissionRequests(QWebEnginePage *page, QObject *receiver, std::function<void(const PermissionRequest &)> handler)
{
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, receiver,
                     [page = QPointer<QWebEnginePage>(page), handler = std::move(handler)](const QUrl &origin,
                                                                                          QWebEnginePage::Feature feature) {
                         handler({origin, capabilityOf(feature), [page, origin, feature](bool allowed) {
                                      if (page)
                                          page->setFeaturePermission(origin, feature,
                                                                     allowed ? QWebEnginePage::PermissionGrantedByUser
                                                                             : QWebEnginePage::PermissionDeniedByUser);
                                  }});
                     });
}

#endif

} // namespace lumivane
