#pragma once

#include <QUrl>

namespace lumivane {

// Hands addresses to the desktop's default application.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    virtual bool canLaunch(const QUrl &url) = 0;
    virtual void launch(const QUrl &url) = 0;
};

class DesktopUrlLauncher : public UrlLauncher {
public:
    bool canLaunch(const QUrl &url) override;
    void launch(const QUrl &url) override;
};

} // namespace lumivane
