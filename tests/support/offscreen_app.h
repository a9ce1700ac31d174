#pragma once

#include <QCoreApplication>

// The Qt application of a test binary that shows no window on a display
// (widgets, images): on the offscreen platform, made at the first call and
// kept for the whole process, as repeated runs of the tests need it.
// `App` is QApplication or QGuiApplication.
template <typename App>
void offscreenApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 3;
    static char name[] = "test", platform[] = "-platform", offscreen[] = "offscreen";
    static char *argv[] = {name, platform, offscreen, nullptr};
    new App(argc, argv);
}
