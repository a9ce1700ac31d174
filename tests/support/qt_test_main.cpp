#include <QCoreApplication>

#include <gtest/gtest.h>

// End-to-end tests drive processes and HTTP on Qt's event loop.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
