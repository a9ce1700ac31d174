#pragma once

#include <QObject>
#include <QUrl>
#include <functional>

class QWebEnginePage;

namespace lumivane {

// What a page asks to use, in the application's own terms: Qt 6.4 names these
// QWebEnginePage::Feature, Qt 6.8 QWebEnginePermission::PermissionType.
enum class Capability {
    Notifications,
    Location,
    Microphone,
    Camera,
    CameraMicrophone,
    MouseLock,
    Screen,
    ScreenAudio,
    Clipboard,  // Qt 6.8 only: reading and writing, asked as one
    LocalFonts, // Qt 6.8 only
    Unknown,
};

// How a capability is named in the answers file ("notifications", "camera", ...).
QString capabilityName(Capability capability);
// The capability of that name; Unknown for a name this version does not know.
Capability capabilityFromName(const QString &name);
// Whether it lets the page hear or see through the computer's microphone or camera.
bool isMediaCapture(Capability capability);

// Makes the engine forget an answer it was given for `origin` this run, so
// its next request is asked again: Qt 6.4 keeps answers about notifications
// and location in memory until the profile goes.
void forgetEngineAnswer(QWebEnginePage *page, const QUrl &origin, Capability capability);

// One request of a page. `answer` reaches the engine however its Qt version
// answers; call it once, from the event loop (never inside the request).
struct PermissionRequest {
    QUrl origin;
    Capability capability = Capability::Unknown;
    std::function<void(bool allowed)> answer;
};

// Hands every permission request of `page` to `handler` while `receiver` lives.
void onPermissionRequests(QWebEnginePage *page, QObject *receiver, std::function<void(const PermissionRequest &)> handler);

} // namespace lumivane
