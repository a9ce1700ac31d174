#include "window/window_state.h"

#include "offscreen_app.h"
#include "wait.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QRect &r, std::ostream *os)
{
    *os << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height();
}
QT_END_NAMESPACE

namespace {

using lumivane::placeWindow;

struct Placement {
    const char *name;
    std::optional<QRect> remembered;
    QList<QRect> screens; // available areas, the primary first
    QRect expected;
    QMargins frame = {}; // the desktop's title bar and borders around the contents
};

const QSize kPreferred(1024, 768);
// A 1080p screen at scale 2 offers 960x540 logical pixels, less a panel.
const QRect kScaled1080p(0, 0, 960, 508);
const QRect kLaptop(0, 32, 1366, 736);
const QRect kRightMonitor(1366, 0, 1920, 1050);
// A netbook's 1024x600 less a 28-pixel panel, and a common title bar with thin borders.
const QRect kNetbook(0, 0, 1024, 572);
const QMargins kTitled(4, 30, 4, 4);

class WindowPlacement : public testing::TestWithParam<Placement> {};

TEST_P(WindowPlacement, LandsWhollyOnOneScreen)
{
    const Placement &p = GetParam();
    const QRect placed = placeWindow(p.remembered, p.screens, kPreferred, p.frame);
    EXPECT_EQ(placed, p.expected);
    // The frame too: a title bar off the screen cannot be dragged or closed.
    bool onOne = p.screens.isEmpty();
    for (const QRect &screen : p.screens)
        onOne |= screen.contains(placed.marginsAdded(p.frame));
    EXPECT_TRUE(onOne);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowPlacement,
    testing::Values(
        Placement{"first start on a large screen: preferred size, centred", std::nullopt, {QRect(0, 0, 1920, 1050)},
                  QRect(448, 141, 1024, 768)},
        Placement{"first start at scale 2 on 1080p: no larger than the area", std::nullopt, {kScaled1080p}, kScaled1080p},
        Placement{"remembered and still visible: kept as it was", QRect(100, 80, 800, 600), {kLaptop},
                  QRect(100, 80, 800, 600)},
        Placement{"remembered on a monitor that is gone: moved onto the primary", QRect(2000, 100, 1200, 700), {kLaptop},
                  QRect(166, 68, 1200, 700)},
        Placement{"remembered larger than the smaller screen now there: shrunk and moved in", QRect(0, 0, 1600, 1000),
                  {kLaptop}, kLaptop},
        Placement{"half off the left edge: pulled back", QRect(-300, 100, 800, 600), {kLaptop}, QRect(0, 100, 800, 600)},
        Placement{"above the panel: pushed below it", QRect(10, 0, 800, 600), {kLaptop}, QRect(10, 32, 800, 600)},
        Placement{"mostly on the second monitor: stays there", QRect(1300, 50, 1000, 700), {kLaptop, kRightMonitor},
                  QRect(1366, 50, 1000, 700)},
        Placement{"no screens known: remembered size at the origin", QRect(50, 50, 640, 480), {},
                  QRect(0, 0, 640, 480)},
        Placement{"first start on a 1024x600 screen: the frame fills the area, the contents less", std::nullopt,
                  {kNetbook}, QRect(4, 30, 1016, 538), kTitled},
        Placement{"first start on a large screen: the framed window centred", std::nullopt, {QRect(0, 0, 1920, 1050)},
                  QRect(448, 154, 1024, 768), kTitled},
        Placement{"contents as large as the screen: shrunk so the title bar fits", QRect(0, 0, 1024, 600), {kNetbook},
                  QRect(4, 30, 1016, 538), kTitled},
        Placement{"title bar above the panel: moved down by the frame", QRect(200, 10, 600, 400), {kLaptop},
                  QRect(200, 62, 600, 400), kTitled},
        Placement{"right border off the screen: pulled in with it", QRect(1300, 100, 600, 400), {kLaptop},
                  QRect(762, 100, 600, 400), kTitled},
        Placement{"remembered on a monitor that is gone, framed: whole on the primary", QRect(2000, 100, 1200, 700),
                  {kLaptop}, QRect(162, 64, 1200, 700), kTitled}),
    [](const testing::TestParamInfo<Placement> &info) { return "case" + std::to_string(info.index); });

// The file side: a window needs an application, on the offscreen platform so
// no display is involved.
class WindowStateFile : public testing::Test {
protected:
    static void SetUpTestSuite() { offscreenApplication<QApplication>(); }

    QTemporaryDir m_dir;
    const QString m_file = m_dir.filePath(QStringLiteral("preferences.ini"));
};

class WindowStateRestart : public WindowStateFile, public testing::WithParamInterface<bool> {};

// Maximised comes back maximised, and leaving it gives the frame the user had
// before maximising, not the whole screen.
TEST_P(WindowStateRestart, MaximisedStateAndNormalFrameSurvive)
{
    const bool maximised = GetParam();
    // Within the offscreen screen's 800x600, with room above for a title bar.
    const QRect normal(40, 60, 500, 400);
    {
        QWidget window;
        window.setGeometry(normal);
        window.show();
        if (maximised) {
            window.setWindowState(Qt::WindowMaximized);
            // The platform resizes the window through a queued event.
            ASSERT_TRUE(waitUntil([&] { return window.geometry() != normal; }, 5000))
                << "the window never took the whole screen";
        }
        ASSERT_EQ(window.isMaximized(), maximised);
        lumivane::WindowState(m_file).save(&window);
    }
    QWidget restored;
    lumivane::WindowState(m_file).restore(&restored, QSize(1024, 768));
    EXPECT_EQ(restored.isMaximized(), maximised);
    EXPECT_EQ(restored.normalGeometry(), normal);
}

INSTANTIATE_TEST_SUITE_P(States, WindowStateRestart, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "Maximised" : "Normal"; });

// A shown window that the desktop left partly off the screen is brought back
// whole; one that is on the screen stays where it is.
TEST_F(WindowStateFile, ShownWindowIsKeptOnTheScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const QRect &start : {QRect(-300, -200, 500, 400), QRect(40, 60, 500, 400)}) {
        QWidget window;
        window.setGeometry(start);
        window.show();
        ASSERT_TRUE(waitUntil([&] { return window.windowHandle()->isExposed(); }, 5000));
        const bool moved = lumivane::WindowState::keepOnScreen(&window);
        EXPECT_EQ(moved, !area.contains(start));
        EXPECT_TRUE(area.contains(window.frameGeometry()));
        EXPECT_EQ(window.size(), start.size());
    }
}

} // namespace
