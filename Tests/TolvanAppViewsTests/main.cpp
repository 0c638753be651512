// View tests render offscreen on two configured screens (1440×900 and
// 1920×1080 beside it), whatever display the machine has.

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    const std::string platform = std::string("offscreen:configfile=") + TOLVAN_TEST_SCREENS;
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
