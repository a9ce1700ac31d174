/*
 * Translates the engine's permission requests into Capability values and carries the handler's
 * answers back. Qt 6.8 and later use QWebEnginePermission objects, earlier releases the page's
 * feature calls; each branch has its own capabilityOf() behind the same onPermissionRequests() and
 * forgetEngineAnswer(). A request reaches the handler with an answer function that holds what it
 * needs, so the answer may be given after the handler has returned.
 */
#include "desktop/permissions/engine_permission.h"

#include <QPointer>
#include <QWebEnginePage>
#include <QtGlobal>

#include <optional>

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QWebEnginePermission>
#include <QWebEngineProfile>
#endif

namespace lumivane {

// capabilityFromName() reads these names back by comparing them, so each must stay distinct.
QString capabilityName(Capability capability)
{
    // With no default label, compilers that check enum switches can point out a capability left
    // out here. Values outside the list end at "unknown".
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

Capability capabilityFromName(const QString &name)
{
    // Counts through the enumerators, so they must run from 0 without gaps and Unknown must stay
    // last; one placed after it would never be found. The comparison is exact, and "Camera" gives
    // Unknown where "camera" gives Camera.
    for (int i = 0; i < int(Capability::Unknown); ++i) {
        if (capabilityName(Capability(i)) == name)
            return Capability(i);
    }
    return Capability::Unknown;
}

bool isMediaCapture(Capability capability)
{
    // Screen and ScreenAudio do not count as media capture here.
    return capability == Capability::Camera || capability == Capability::Microphone
        || capability == Capability::CameraMicrophone;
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
    // An unsupported type still reaches the handler, as Unknown, so the handler must cope with
    // that value.
    case Type::Unsupported:
        break;
    }
    return Capability::Unknown;
}

// Inverts capabilityOf() by trying each type, so the pairs are written down once. A new type needs
// a case there and an entry in this list, or its capability yields nullopt. Unsupported is left
// out, which makes Unknown yield nullopt.
std::optional<QWebEnginePermission::PermissionType> permissionTypeOf(Capability capability)
{
    using Type = QWebEnginePermission::PermissionType;
    for (Type type : {Type::Notifications, Type::Geolocation, Type::MediaAudioCapture, Type::MediaVideoCapture,
                      Type::MediaAudioVideoCapture, Type::MouseLock, Type::DesktopVideoCapture,
                      Type::DesktopAudioVideoCapture, Type::ClipboardReadWrite, Type::LocalFontsAccess}) {
        if (capabilityOf(type) == capability)
            return type;
    }
    return std::nullopt;
}

} // namespace

void forgetEngineAnswer(QWebEnginePage *page, const QUrl &origin, Capability capability)
{
    // Only notifications, location, clipboard and fonts are kept; the rest is asked every time anyway.
    const auto type = permissionTypeOf(capability);
    // Camera, for example, maps to MediaVideoCapture, which is not persistent, so the function
    // ends here. The empty optional is tested first because the second test dereferences it.
    if (!type || !QWebEnginePermission::isPersistent(*type))
        return;
    // Puts the profile's answer for this origin back to undecided. Clipboard and fonts need only
    // this step, while notifications and location also go through the page below.
    page->profile()->queryPermission(origin, *type).reset();
    // Asked every time, the engine keeps a granted answer with the page's
    // document instead, where only the page's own setter reaches it (the
    // profile's reset leaves it).
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    if (capability == Capability::Notifications)
        page->setFeaturePermission(origin, QWebEnginePage::Notifications, QWebEnginePage::PermissionUnknown);
    else if (capability == Capability::Location)
        page->setFeaturePermission(origin, QWebEnginePage::Geolocation, QWebEnginePage::PermissionUnknown);
    QT_WARNING_POP
}

// The policy belongs to the profile, so it holds for other pages sharing it too. The connection
// ends when the page or the receiver is destroyed, whichever comes first.
void onPermissionRequests(QWebEnginePage *page, QObject *receiver, std::function<void(const PermissionRequest &)> handler)
{
    // The answers file is the one memory of answers: by default Qt 6.8 keeps its
    // own on disk and stops asking, which would make a dismissed prompt stick.
    page->profile()->setPersistentPermissionsPolicy(QWebEngineProfile::PersistentPermissionsPolicy::AskEveryTime);
    QObject::connect(page, &QWebEnginePage::permissionRequested, receiver,
                     [handler = std::move(handler)](QWebEnginePermission permission) {
                         // The braces fill PermissionRequest by position: origin, capability,
                         // answer. The answer function keeps its own copy of the permission, since
                         // the parameter is gone once this lambda returns.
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

// This API has no clipboard or font feature, so those two capabilities never come out of this
// branch. A value outside the list becomes Unknown.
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

// PermissionUnknown returns the feature to undecided for this origin, so a later request is put to
// the handler again. The page is used unchecked and must not be null when the capability is one of
// these two.
void forgetEngineAnswer(QWebEnginePage *page, const QUrl &origin, Capability capability)
{
    // Camera, microphone, screen and mouse lock are asked every time anyway.
    if (capability == Capability::Notifications)
        page->setFeaturePermission(origin, QWebEnginePage::Notifications, QWebEnginePage::PermissionUnknown);
    else if (capability == Capability::Location)
        page->setFeaturePermission(origin, QWebEnginePage::Geolocation, QWebEnginePage::PermissionUnknown);
}

void onPermissionRequests(QWebEnginePage *page, QObject *receiver, std::function<void(const PermissionRequest &)> handler)
{
    // Here the request is only an origin and a feature, and the answer has to go through the page.
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, receiver,
                     [page = QPointer<QWebEnginePage>(page), handler = std::move(handler)](const QUrl &origin,
                                                                                          QWebEnginePage::Feature feature) {
                         // The page may be destroyed before the user decides. The QPointer is then
                         // null and the late answer is dropped instead of reaching a deleted
                         // object.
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
