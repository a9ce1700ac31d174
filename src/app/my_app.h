#pragma once

#include "screen/navigation_policy.h"

#include <QWidget>

class QStackedWidget;

namespace lumivane {

class UrlLauncher;

// The application window: a stack of screens whose home screen is the
// browser screen. When the last screen leaves, the window closes.
class MyApp : public QWidget {
    Q_OBJECT
public:
    // The caption when the deployment names no application of its own.
    static constexpr const char *kTitle = "Lumivane";

    MyApp(const ServiceDomains &domains, UrlLauncher *launcher, const QString &title = QString::fromLatin1(kTitle),
          QWidget *parent = nullptr);
    QStackedWidget *screenStack() const { return m_stack; }

private:
    QStackedWidget *m_stack;
};

} // namespace lumivane
