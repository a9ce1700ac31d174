// The engine tests' entry point: one application, one engine, one reference service per binary.
#include "engine_fixture.h"

#include "browser/browser_environment.h"

#include <QApplication>

using namespace lumivane;

int main(int argc, char **argv)
{
    // The engine cannot start its sandbox as root; only the test harness turns it off.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    prepareEngineRendering();
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new EngineWorld);
    return RUN_ALL_TESTS();
}
